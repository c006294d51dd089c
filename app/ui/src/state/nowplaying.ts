// What plays in the streaming surfaces, as the toolbar and its popover show
// it: the core's record (from "streaming_media_current" and each
// "streaming:nowplaying"), the moment it arrived, and the controls pressed
// since, so the position moves smoothly between the core's reports (about one
// a second) and a pressed control shows at once.

export interface NowPlaying {
  serviceId: string;
  serviceName: string;
  tabId: string | null;
  surface: "mounted" | "window";
  title: string;
  artist: string;
  artwork: string | null;
  playing: boolean;
  muted: boolean;
  position: number | null;
  duration: number | null;
  live: boolean;
  hasVideo: boolean;
}

export interface NowPlayingState {
  record: NowPlaying | null;
  // Time (ms, the interface's clock) the record's position was true.
  at: number;
  // A control pressed and not yet confirmed by a report: what it asked for.
  pending: { playing?: boolean; position?: number; until: number } | null;
}

export const emptyNowPlaying: NowPlayingState = { record: null, at: 0, pending: null };

// How long a pressed control's look holds without a report that confirms it.
export const PENDING_MS = 1500;
const MAX_SECONDS = 604800;

const isText = (v: unknown): v is string => typeof v === "string";
const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

// The core's record, or null for anything that is not one.
export function readNowPlaying(v: unknown): NowPlaying | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.serviceId) || !o.serviceId || !isText(o.title)) return null;
  return {
    serviceId: o.serviceId,
    serviceName: isText(o.serviceName) ? o.serviceName : o.serviceId,
    tabId: isText(o.tabId) ? o.tabId : null,
    surface: o.surface === "window" ? "window" : "mounted",
    title: o.title,
    artist: isText(o.artist) ? o.artist : "",
    artwork: isText(o.artwork) && o.artwork.startsWith("https://") ? o.artwork : null,
    playing: o.playing === true,
    muted: o.muted === true,
    position: finite(o.position),
    duration: finite(o.duration),
    live: o.live === true,
    hasVideo: o.hasVideo === true,
  };
}

// A report from the core. A report of another surface replaces everything; a
// report of the same one keeps a pressed control's look until it agrees or the
// control is too old.
export function applyReport(s: NowPlayingState, payload: unknown, now: number): NowPlayingState {
  const record = readNowPlaying(payload);
  if (!record) return emptyNowPlaying;
  let pending = s.pending;
  const same = s.record && s.record.serviceId === record.serviceId && s.record.surface === record.surface;
  if (!same || !pending || now >= pending.until) pending = null;
  else if (pending.playing === undefined || pending.playing === record.playing) {
    // The page did what was asked (a seek shows in the report's position).
    pending = null;
  }
  return { record, at: now, pending };
}

// The position to show at `now`: the reported one moved on by the time since,
// while playing, held to the duration; none for live media or without a position.
export function positionAt(s: NowPlayingState, now: number): number | null {
  const r = s.record;
  if (!r || r.live) return null;
  const pendingLive = s.pending && now < s.pending.until ? s.pending : null;
  const base = pendingLive?.position ?? r.position;
  if (base === null) return null;
  const from = pendingLive?.position !== undefined ? pendingLive.until - PENDING_MS : s.at;
  const moving = isPlaying(s, now);
  let p = moving ? base + Math.max(0, now - from) / 1000 : base;
  if (r.duration !== null) p = Math.min(p, r.duration);
  return Math.max(0, p);
}

export function isPlaying(s: NowPlayingState, now: number): boolean {
  if (!s.record) return false;
  if (s.pending && now < s.pending.until && s.pending.playing !== undefined) return s.pending.playing;
  return s.record.playing;
}

export type Control = { action: "toggle" | "play" | "pause" | "next" | "prev" } | { action: "seek"; value: number };

// A control pressed in the interface: its look at once, before the page answers.
export function pressed(s: NowPlayingState, c: Control, now: number): NowPlayingState {
  if (!s.record) return s;
  const until = now + PENDING_MS;
  switch (c.action) {
    case "toggle":
      return { ...s, pending: { ...s.pending, playing: !isPlaying(s, now), until } };
    case "play":
      return { ...s, pending: { ...s.pending, playing: true, until } };
    case "pause": {
      const position = positionAt(s, now) ?? undefined;
      return { ...s, pending: { playing: false, position, until } };
    }
    case "seek": {
      if (s.record.live || !Number.isFinite(c.value)) return s;
      const max = s.record.duration ?? MAX_SECONDS;
      const position = Math.min(Math.max(0, c.value), max);
      return { ...s, pending: { playing: s.pending?.playing, position, until } };
    }
    default:
      return s;
  }
}

// "1:05", "1:02:03"; "--:--" without a number.
export function clock(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds < 0) return "--:--";
  const t = Math.floor(seconds);
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const sec = String(t % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}
