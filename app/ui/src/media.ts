// The interface's side of streaming and media: what plays (now playing), the
// streaming surfaces it mounts, and its own video player, which shares
// playback with the picture-in-picture window.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { call, errorText, on } from "./api";
import type { Rect } from "./browser";
import type { EventPayloads } from "./records";
import * as NP from "./state/nowplaying";
import { embedUrl, playerMessages, readPlayerMessage, type PlayerCmd, type PlayerNews, type Video } from "./state/player";
import { serviceName, streamingTabId } from "./state/streaming";

// Listens to one event while mounted.
export function useEvent<E extends keyof EventPayloads>(event: E, handler: (payload: EventPayloads[E]) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let off: (() => void) | undefined;
    let live = true;
    on(event, ({ payload }) => ref.current(payload)).then(
      (fn) => (live ? (off = fn) : fn()),
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, [event]);
}

export interface NowPlayingView {
  state: NP.NowPlayingState;
  now: number;
  error: string | null;
  control: (c: NP.Control) => void;
}

// Media keys the interface gets while it has the keyboard.
const mediaKeys: Record<string, NP.Control> = {
  MediaPlayPause: { action: "toggle" },
  MediaPlay: { action: "play" },
  MediaPause: { action: "pause" },
  MediaStop: { action: "pause" },
  MediaTrackNext: { action: "next" },
  MediaTrackPrevious: { action: "prev" },
};

export function useNowPlaying(): NowPlayingView {
  const [state, setState] = useState<NP.NowPlayingState>(NP.emptyNowPlaying);
  const [now, setNow] = useState(() => Date.now());
  const [error, setError] = useState<string | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  useEffect(() => {
    let live = true;
    call("streaming_media_current").then(
      (r) => live && setState((s) => NP.applyReport(s, r, Date.now())),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  useEvent("streaming:nowplaying", (payload) => {
    setState((s) => NP.applyReport(s, payload, Date.now()));
    setNow(Date.now());
  });

  // Four frames a second while something plays: the position moves between reports.
  const playing = NP.isPlaying(state, now);
  useEffect(() => {
    if (!playing) return;
    const t = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(t);
  }, [playing]);

  const control = useCallback((c: NP.Control) => {
    const s = stateRef.current;
    if (!s.record) return;
    const t = Date.now();
    setState(NP.pressed(s, c, t));
    setNow(t);
    setError(null);
    const args = c.action === "seek" ? { serviceId: s.record.serviceId, action: c.action, value: c.value } : { serviceId: s.record.serviceId, action: c.action };
    call("streaming_media_control", args).catch((e: unknown) => {
      setError(errorText(e));
      setState((cur) => ({ ...cur, pending: null }));
    });
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const c = mediaKeys[e.key];
      if (!c || !stateRef.current.record) return;
      e.preventDefault();
      control(c);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [control]);

  return { state, now, error, control };
}

// The streaming surface the interface has mounted as a tab of its own, shown
// over the page area or hidden, and shrunk into the mini player.
export interface Streaming {
  serviceId: string | null;
  shown: boolean;
  mini: boolean;
  busy: boolean;
  error: string | null;
  open: (serviceId: string) => void;
  openWindow: (serviceId: string) => void;
  show: () => void;
  hide: () => void;
  close: () => void;
  enterMini: () => void;
  exitMini: () => void;
  dismissError: () => void;
}

// The mini player's place: the page area's lower right corner.
export function miniRect(page: Rect): Rect {
  const w = Math.min(320, Math.max(160, Math.round(page.w * 0.3)));
  const h = Math.round((w * 9) / 16);
  return { x: page.x + page.w - w - 16, y: page.y + page.h - h - 16, w, h };
}

// `stack` changes whenever another webview may have been placed above the mini
// player (a tab shown or loaded): the mini player is raised again.
export function useStreaming(rect: Rect | null, covered: boolean, stack: string): Streaming {
  const [serviceId, setServiceId] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [mini, setMini] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fail = (what: string) => (e: unknown) => setError(`${what}: ${errorText(e)}`);

  // Placed over the page area while shown and nothing covers it; hidden otherwise.
  // While mini, placements only change where it returns to.
  const mounted = useRef(false);
  useEffect(() => {
    if (!serviceId || !rect) return;
    const name = serviceName(serviceId);
    if (shown && !covered) {
      setBusy(!mounted.current);
      call("streaming_app_mount", { serviceId, ...rect })
        .then(() => {
          mounted.current = true;
          setError(null);
        }, fail(`${name} could not be shown`))
        .finally(() => setBusy(false));
    } else if (mounted.current && !covered) {
      call("browser_tab_hide", { tabId: streamingTabId(serviceId) }).catch(fail(`${name} could not be hidden`));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serviceId, shown, covered, rect?.x, rect?.y, rect?.w, rect?.h]);

  const close = useCallback(() => {
    if (!serviceId) return;
    const id = serviceId;
    mounted.current = false;
    setServiceId(null);
    setShown(false);
    setMini(false);
    call("browser_tab_close", { tabId: streamingTabId(id) }).catch(fail(`${serviceName(id)} could not be closed`));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serviceId]);

  const open = useCallback(
    (id: string) => {
      if (serviceId && serviceId !== id) close();
      setServiceId(id);
      setShown(true);
      setError(null);
    },
    [serviceId, close],
  );

  const enterMini = useCallback(() => {
    if (!serviceId || !rect || !mounted.current) return;
    const r = miniRect(rect);
    call("streaming_media_mini_enter", { serviceId, ...r }).then(() => {
      setMini(true);
      setShown(false);
    }, fail(`${serviceName(serviceId)} could not become the mini player`));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serviceId, rect]);

  useEffect(() => {
    if (!mini || !serviceId || !rect) return;
    call("streaming_media_mini_enter", { serviceId, ...miniRect(rect) }).catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stack, rect?.w, rect?.h]);

  const exitMini = useCallback(() => {
    if (!serviceId) return;
    call("streaming_media_mini_exit", { serviceId }).then(() => {
      setMini(false);
      setShown(true);
    }, fail(`${serviceName(serviceId)} could not leave the mini player`));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serviceId]);

  const openWindow = useCallback((id: string) => {
    call("streaming_app_open", { serviceId: id }).catch(fail(`${serviceName(id)} could not open its window`));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const show = useCallback(() => setShown(true), []);
  const hide = useCallback(() => setShown(false), []);
  const dismissError = useCallback(() => setError(null), []);
  return { serviceId, shown, mini, busy, error, open, openWindow, show, hide, close, enterMini, exitMini, dismissError };
}

// A provider's player through the embed origin, in a frame of this document.
export interface EmbedPlayer {
  src: string | null;
  news: PlayerNews;
  send: (cmd: PlayerCmd) => void;
  // The frame's load handler.
  loaded: () => void;
}

export function useEmbedPlayer(frame: RefObject<HTMLIFrameElement | null>, video: Video | null, start: number): EmbedPlayer {
  const [base, setBase] = useState<string | null>(null);
  const [news, setNews] = useState<PlayerNews>({});
  useEffect(() => {
    if (!video || base) return;
    let live = true;
    call("video_embed_base").then(
      (b) => live && setBase(b),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [video, base]);
  const src = video && base ? embedUrl(base, video, start) : null;
  const origin = base ? new URL(base.replace("{provider}", "x")).origin : null;

  // Commands wait for the frame's page: before it loads, the frame still holds
  // a blank document of this origin. The last play or pause waits; seeks go with it.
  const loadedRef = useRef(false);
  const waiting = useRef<PlayerCmd[]>([]);
  useEffect(() => {
    loadedRef.current = false;
    waiting.current = [];
  }, [src]);
  const post = useCallback(
    (cmd: PlayerCmd) => {
      const w = frame.current?.contentWindow;
      if (!w || !video || !origin) return;
      for (const m of playerMessages(video.provider, cmd)) w.postMessage(m, origin);
    },
    [frame, video, origin],
  );
  const send = useCallback(
    (cmd: PlayerCmd) => {
      if (loadedRef.current) return post(cmd);
      if (cmd.kind === "play" || cmd.kind === "pause") waiting.current = waiting.current.filter((c) => c.kind === "seek");
      waiting.current.push(cmd);
    },
    [post],
  );
  const loaded = useCallback(() => {
    loadedRef.current = true;
    post({ kind: "subscribe" });
    for (const c of waiting.current.splice(0)) post(c);
  }, [post]);

  useEffect(() => {
    if (!video || !origin) return;
    setNews({});
    const onMessage = (e: MessageEvent) => {
      if (e.origin !== origin || e.source !== frame.current?.contentWindow) return;
      const n = readPlayerMessage(video.provider, e.data);
      if (n) setNews((old) => ({ ...old, ...Object.fromEntries(Object.entries(n).filter(([, v]) => v !== undefined)) }));
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [frame, video, origin, src]);

  return { src, news, send, loaded };
}

// Playback shared between the main window and the picture-in-picture window:
// claim before playing, pause and confirm when asked to yield, play when granted.
export interface Playback {
  owned: boolean;
  // Owned at least once: the player is loaded (a yield only pauses it).
  started: boolean;
  waiting: boolean;
  claim: () => void;
  release: () => void;
}

export function usePlayback(
  surface: "main" | "pip",
  handlers: { pause: () => void; play: () => void },
  report: (m: string) => void,
): Playback {
  const [owned, setOwned] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [started, setStarted] = useState(false);
  // The grant's event can arrive before the claim's own answer says "pending".
  const ownedNow = useRef(false);
  const h = useRef(handlers);
  h.current = handlers;

  useEvent("playback:yield", (p) => {
    h.current.pause();
    ownedNow.current = false;
    setOwned(false);
    call("playback_yielded", { surface, generation: p.generation }).catch((e: unknown) => report(errorText(e)));
  });
  useEvent("playback:granted", (p) => {
    if (p.owner !== surface) return;
    ownedNow.current = true;
    setOwned(true);
    setStarted(true);
    setWaiting(false);
    h.current.play();
  });

  const claim = useCallback(() => {
    call("playback_claim", { surface }).then(
      (c) => {
        if ((c as { status?: string } | null)?.status === "granted") {
          ownedNow.current = true;
          setOwned(true);
          setStarted(true);
          setWaiting(false);
          h.current.play();
        } else if (!ownedNow.current) setWaiting(true);
      },
      (e: unknown) => report(errorText(e)),
    );
  }, [surface, report]);

  const release = useCallback(() => {
    ownedNow.current = false;
    setOwned(false);
    setWaiting(false);
    call("playback_release", { surface }).catch(() => undefined);
  }, [surface]);

  return { owned, started, waiting, claim, release };
}
