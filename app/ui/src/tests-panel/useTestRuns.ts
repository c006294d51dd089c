// Replays and collection runs, followed from their events while the program
// runs, so a run keeps its progress while the Tests panel is closed.
import { useCallback, useEffect, useRef, useState } from "react";
import { on } from "../api";
import type { EventPayloads } from "../records";
import {
  collectionEvent,
  collectionStarted,
  replayFinished,
  replayOpened,
  replayProgress,
  replayStarted,
  type CollectionRuns,
  type Replays,
  type RunStarted,
  type TestOpen,
} from "../state/testsPanel";

export interface TestRuns {
  replays: Replays;
  collections: CollectionRuns;
  // The test an agent asked to show, newest first.
  opened: TestOpen | null;
  started: (testId: string, r: RunStarted) => void;
  collectionStarted: (collectionId: string, collectionRunId: string) => void;
}

function useCoreEvent<E extends keyof EventPayloads>(enabled: boolean, event: E, handler: (p: EventPayloads[E]) => void) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let off: (() => void) | undefined;
    let live = true;
    on(event, ({ payload }) => payload && ref.current(payload)).then(
      (fn) => (live ? (off = fn) : fn()),
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, [enabled, event]);
}

export function useTestRuns(enabled: boolean, show: () => void): TestRuns {
  const [replays, setReplays] = useState<Replays>({});
  const [collections, setCollections] = useState<CollectionRuns>({});
  const [opened, setOpened] = useState<TestOpen | null>(null);

  useCoreEvent(enabled, "tests:open", (e) => {
    setReplays((r) => replayOpened(r, e));
    setOpened(e);
    show();
  });
  useCoreEvent(enabled, "tests:progress", (e) => setReplays((r) => replayProgress(r, e)));
  useCoreEvent(enabled, "tests:finished", (e) => setReplays((r) => replayFinished(r, e)));
  useCoreEvent(enabled, "tests:collection", (e) => setCollections((c) => collectionEvent(c, e)));

  const started = useCallback((testId: string, r: RunStarted) => setReplays((x) => replayStarted(x, testId, r)), []);
  const colStarted = useCallback((id: string, runId: string) => setCollections((c) => collectionStarted(c, id, runId)), []);
  return { replays, collections, opened, started, collectionStarted: colStarted };
}
