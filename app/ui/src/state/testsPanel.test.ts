import { describe, expect, it } from "vitest";
import {
  collectionCounts,
  collectionEvent,
  collectionRunOf,
  collectionStarted,
  envEditsOf,
  envsSaveArgs,
  fieldState,
  folderName,
  historySummary,
  isCollectionRecord,
  projectTitle,
  replayFinished,
  replayOf,
  replayOpened,
  replayProgress,
  replayStarted,
  runTone,
  sortTests,
  summaryLine,
  type CollectionRun,
  type ConfigView,
  type HistoryEntry,
  type Replays,
  type TestBrief,
  type TestFinished,
  type TestProgress,
} from "./testsPanel";

describe("projects", () => {
  it.each([
    [{ root: "/home/ada/code/shop", name: "Shop", hasConfig: true }, "Shop"],
    [{ root: "/home/ada/code/shop/", name: "", hasConfig: false }, "shop"],
    [{ root: "/home/ada/code/shop", name: "Ignored", hasConfig: false }, "shop"],
  ])("%j is titled %s", (p, title) => {
    expect(projectTitle(p)).toBe(title);
  });

  it("names the folder of a root", () => {
    expect(folderName("/a/b/")).toBe("b");
    expect(folderName("/")).toBe("/");
  });
});

describe("secret fields", () => {
  it.each([
    [{ field: "password", source: "keychain", set: true }, "Saved in the keychain", true],
    [{ field: "password", source: "keychain", set: false }, "Not set", true],
    [{ field: "otp", source: "local", set: true }, "Saved in .orvane/secrets.local.json", true],
    [{ field: "token", source: "env", reference: "SHOP_TOKEN", set: false }, "From the environment variable SHOP_TOKEN (not set)", false],
    [{ field: "token", source: "env", reference: "SHOP_TOKEN", set: true }, "From the environment variable SHOP_TOKEN", false],
  ] as const)("%j shows %j", (f, text, settable) => {
    expect(fieldState(f)).toEqual({ text, settable });
  });
});

describe("runs", () => {
  const run = (status: string): HistoryEntry => ({ testId: "t", status, runId: status + Math.random(), at: 0, durationMs: 1 });
  it.each([
    [undefined, "none"],
    ["passed", "ok"],
    ["failed", "bad"],
    ["error", "bad"],
    ["running", "running"],
    ["starting", "running"],
    ["pending", "none"],
    ["stopped", "bad"],
  ])("a run %s is %s", (status, tone) => {
    expect(runTone(status)).toBe(tone);
  });

  it.each([
    [[], "never run"],
    [["passed", "failed", "passed"], "2 of 3 runs passed"],
  ])("history %j reads %s", (statuses, text) => {
    expect(historySummary(statuses.map(run)).text).toBe(text);
  });

  it("lists changed tests first and temporary ones last", () => {
    const t = (id: string, updatedAt: number, temporary = false) => ({ id, name: id, updatedAt, temporary }) as TestBrief;
    expect(sortTests([t("old", 1), t("tmp", 9, true), t("new", 5)]).map((x) => x.id)).toEqual(["new", "old", "tmp"]);
  });
});

describe("saving environments", () => {
  const config = {
    projectRoot: "/p",
    envs: [{ name: "local", baseUrl: "http://127.0.0.1:5173", origin: "http://127.0.0.1:5173", protected: false }],
  } as ConfigView;
  it.each([
    [null, undefined],
    ["", ""],
    ["local", "local"],
  ])("a default chosen as %j is sent as %j", (chosen, sent) => {
    const args = envsSaveArgs("/p", envEditsOf(config), chosen);
    expect("defaultEnv" in args).toBe(sent !== undefined);
    expect((args as { defaultEnv?: string }).defaultEnv).toBe(sent);
    // Only the keys an edit has: the derived origin stays behind.
    expect(args.envs).toEqual([{ name: "local", baseUrl: "http://127.0.0.1:5173", protected: false }]);
  });
});

describe("replays", () => {
  const runId = "play-0123456789ab";
  const progress = (stepIndex: number, status: TestProgress["status"], ts: number, extra: Partial<TestProgress> = {}): TestProgress => ({
    runId,
    testId: "login",
    stepIndex,
    stepName: `step ${stepIndex}`,
    status,
    ts,
    ...extra,
  });
  const finished = (status: string, ts: number): TestFinished => ({ runId, testId: "login", status, reportHtml: "/r/report.html", summary: status, ts });
  const started = (r: Replays) => replayStarted(r, "login", { runId, tabId: "panel-test-1" });
  const opened = (r: Replays) =>
    replayOpened(r, { testId: "login", name: "Login", play: { runId, tabId: "panel-test-1", slowMoMs: 600, startedBy: "claude-code" }, ts: 5 });
  const begun = (r: Replays) => replayProgress(r, { ...progress(0, "running", 8), stepName: "Login" });
  const first = (r: Replays) => replayProgress(r, progress(1, "running", 10, { action: { kind: "goto", label: "/login", ok: true } }));
  const apply = (steps: ((r: Replays) => Replays)[]) => steps.reduce((r, f) => f(r), {} as Replays);

  it.each([
    ["start, open, progress", [started, opened, begun, first]],
    ["progress, start, open", [begun, first, started, opened]],
    ["open, progress, start", [opened, begun, first, started]],
    ["progress, open, start", [begun, first, opened, started]],
  ])("comes to the same run whatever the order: %s", (_, order) => {
    const r = apply(order)[runId];
    expect(r).toMatchObject({ testId: "login", tabId: "panel-test-1", startedBy: "claude-code", status: "running", current: { index: 1 } });
    // The run's own start is no step.
    expect(r.steps).toEqual([{ index: 1, name: "step 1", status: "running", lastAction: { kind: "goto", label: "/login", ok: true } }]);
  });

  it("keeps the newest step when an older event comes late", () => {
    const r = apply([first, (x) => replayProgress(x, progress(2, "running", 30)), (x) => replayProgress(x, progress(1, "passed", 20))])[runId];
    expect(r.current).toEqual({ index: 2, name: "step 2" });
    expect(r.steps.map((s) => s.status)).toEqual(["running", "running"]);
  });

  it("holds at a paused step and goes on with the next progress", () => {
    const paused = apply([first, (x) => replayProgress(x, progress(2, "paused", 20))])[runId];
    expect(paused.paused).toBe(true);
    expect(paused.steps[1].status).toBe("paused");
    const on = replayProgress({ [runId]: paused }, progress(2, "running", 21))[runId];
    expect(on.paused).toBe(false);
    expect(on.steps[1].status).toBe("running");
  });

  it("ends once: a second end and a late progress change nothing", () => {
    const ended = apply([started, first, (x) => replayFinished(x, finished("stopped", 40))]);
    expect(replayFinished(ended, finished("passed", 50))).toBe(ended);
    expect(replayProgress(ended, progress(2, "running", 60))).toBe(ended);
    expect(ended[runId]).toMatchObject({ status: "stopped", paused: false, finished: { status: "stopped" } });
  });

  it("shows a test's live run before its newest ended one", () => {
    const old = replayFinished({}, { ...finished("passed", 40), runId: "play-old" });
    const live = replayProgress(old, { ...progress(0, "running", 50), runId: "play-new" });
    expect(replayOf(live, "login")?.runId).toBe("play-new");
    expect(replayOf(replayFinished(live, { ...finished("failed", 70), runId: "play-new" }), "login")?.runId).toBe("play-new");
    expect(replayOf(live, "other")).toBeUndefined();
  });
});

it.each([
  ["### Test «flow»: PASSED (3/3 steps, 0.3 s)\n| # | Step |", "Test «flow»: PASSED (3/3 steps, 0.3 s)"],
  ["\n\nplain line\nmore", "plain line"],
  ["", ""],
])("a run's summary %j is headed %j", (summary, line) => {
  expect(summaryLine(summary)).toBe(line);
});

describe("collection runs", () => {
  const test = (status: string) => ({ id: status, name: status, readOnly: false, status, durationMs: 0 });
  const record = (status: string, ts: number, perTest = ["passed", "running"], extra: Partial<CollectionRun> = {}): CollectionRun => ({
    version: 1,
    collectionRunId: "col-0123456789ab",
    collectionId: "smoke",
    name: "Smoke",
    projectRoot: "/p",
    protected: false,
    status,
    current: 1,
    total: perTest.length,
    passed: perTest.filter((s) => s === "passed").length,
    failed: perTest.filter((s) => s === "failed").length,
    skipped: perTest.filter((s) => s === "skipped").length,
    perTest: perTest.map(test),
    startedAt: 1,
    durationMs: 0,
    reportHtml: "",
    reportJson: "",
    ts,
    ...extra,
  });
  const fold = (events: CollectionRun[]) =>
    events.reduce((r, e) => collectionEvent(r, e), collectionStarted({}, "smoke", "col-0123456789ab"))["col-0123456789ab"] as CollectionRun;

  it.each([
    ["in order", [record("running", 10), record("running", 20, ["passed", "passed"]), record("passed", 30, ["passed", "passed"])], "passed", 30],
    ["a running record after the end", [record("running", 10), record("stopped", 30, ["passed", "stopped"]), record("running", 30)], "stopped", 30],
    ["an older running record late", [record("running", 20, ["passed", "failed"]), record("running", 10)], "running", 20],
    ["the end within the same millisecond", [record("running", 30), record("failed", 30, ["passed", "failed"])], "failed", 30],
    [
      "the end again once its report is written",
      [record("passed", 30, ["passed", "passed"]), record("passed", 31, ["passed", "passed"], { reportId: "20261220-011500-smoke" })],
      "passed",
      31,
    ],
  ])("keeps the newest record: %s", (_, events, status, ts) => {
    const r = fold(events);
    expect([r.status, r.ts]).toEqual([status, ts]);
  });

  it("shows a collection's live run before its ended ones", () => {
    const ended = collectionEvent({}, record("passed", 5));
    const again = collectionStarted(ended, "smoke", "col-second");
    expect(collectionRunOf(again, "smoke")?.collectionRunId).toBe("col-second");
    expect(collectionRunOf(ended, "smoke")?.collectionRunId).toBe("col-0123456789ab");
    expect(collectionRunOf(again, "other")).toBeUndefined();
  });

  it("is shown as starting until its first record", () => {
    expect(isCollectionRecord(collectionStarted({}, "smoke", "col-1")["col-1"])).toBe(false);
    const first = collectionEvent({}, record("running", 1));
    expect(collectionStarted(first, "smoke", "col-0123456789ab")).toBe(first);
  });

  it.each([
    [["passed", "running"], "1 of 2 done · 1 passed · 0 failed"],
    [["passed", "failed", "skipped"], "3 of 3 done · 1 passed · 1 failed · 1 skipped"],
    [["passed", "stopped", "skipped"], "2 of 3 done · 1 passed · 0 failed · 1 skipped · 1 stopped"],
  ])("counts %j as %s", (statuses, text) => {
    expect(collectionCounts(record("running", 1, statuses))).toBe(text);
  });
});
