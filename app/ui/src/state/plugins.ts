// Local plugins as the interface sees them: the summaries from the core, the
// pairing dialog, and now playing from a music or video plugin's state.

export type PluginStatus = "absent" | "discovered" | "pairing" | "connected" | "unauthorized" | "unreachable";

export interface PluginEndpoint {
  action: string;
  path: string;
  method: string;
  scope: string | null;
  scopes: string[];
  granted: boolean;
  confirm: boolean;
  deprecated: boolean;
  description: string | null;
  bodyParams: Record<string, unknown> | null;
}

export interface PluginSummary {
  id: string;
  name: string;
  type: string;
  declaredType: string;
  version: string;
  status: PluginStatus;
  paired: boolean;
  scopes: string[];
  offeredScopes: string[];
  defaultScopes: string[];
  actions: string[];
  endpoints: PluginEndpoint[];
  gaps: unknown[];
  pairedAt: number | null;
  message?: string;
  accent?: string;
  canLaunch: boolean;
  options: Record<string, unknown>;
}

export interface PluginPresence {
  pluginId: string;
  type: string;
  status: PluginStatus;
}
export interface PluginStateEvent {
  pluginId: string;
  type: string;
  state: unknown;
}
export interface PluginQueueEvent {
  pluginId: string;
  type: string;
  queue: unknown;
}

// The object a plugin command fails with (its text is compact JSON).
export interface PluginFailure {
  error: string;
  message: string;
  needed?: string;
  attempts_left?: number;
  retry_after_ms?: number;
}

export function pluginFailure(reason: unknown): PluginFailure {
  const text = reason instanceof Error ? reason.message : String(reason);
  try {
    const o = JSON.parse(text) as Partial<PluginFailure>;
    if (o && typeof o.error === "string" && typeof o.message === "string") return o as PluginFailure;
  } catch {
    // not an error object
  }
  return { error: "unknown", message: text };
}

export const isMedia = (type: string): boolean => type === "music" || type === "video";

// --- pairing -------------------------------------------------------------------

export type Pairing =
  | { phase: "choosing"; pluginId: string; scopes: string[] }
  | { phase: "code"; pluginId: string; scopes: string[]; pairingId: string; deadline: number; note: string | null }
  | { phase: "expired"; pluginId: string; scopes: string[]; note: string };

export const choose = (p: PluginSummary): Pairing => ({ phase: "choosing", pluginId: p.id, scopes: [...p.defaultScopes] });

export function toggleScope(p: Pairing, scope: string): Pairing {
  const scopes = p.scopes.includes(scope) ? p.scopes.filter((s) => s !== scope) : [...p.scopes, scope];
  return { ...p, scopes };
}

export function started(p: Pairing, pairingId: string, expiresIn: number, now: number): Pairing {
  return { phase: "code", pluginId: p.pluginId, scopes: p.scopes, pairingId, deadline: now + expiresIn * 1000, note: null };
}

export const secondsLeft = (p: Pairing, now: number): number =>
  p.phase === "code" ? Math.max(0, Math.ceil((p.deadline - now) / 1000)) : 0;

// The countdown's end offers a new start.
export function tick(p: Pairing, now: number): Pairing {
  if (p.phase === "code" && now >= p.deadline)
    return { phase: "expired", pluginId: p.pluginId, scopes: p.scopes, note: "The code has expired. Start again." };
  return p;
}

// A wrong code with attempts left keeps the dialog; anything else ends it.
export function refused(p: Pairing, f: PluginFailure): Pairing {
  if (p.phase === "code" && f.error === "code_invalid" && (f.attempts_left ?? 1) > 0) {
    const left = f.attempts_left === undefined ? "" : ` ${f.attempts_left} ${f.attempts_left === 1 ? "try" : "tries"} left.`;
    return { ...p, note: `That code is not right.${left}` };
  }
  return { phase: "expired", pluginId: p.pluginId, scopes: p.scopes, note: f.message };
}

export const validCode = (code: string): boolean => /^[0-9]{6}$/.test(code);

// --- now playing -----------------------------------------------------------------

export interface NowPlaying {
  title: string;
  creator: string | null;
  cover: string | null; // an image data URL, never a plugin address
  positionS: number | null;
  durationS: number | null;
  playing: boolean;
  at: number; // when the position was read (ms)
  capabilities: Record<string, boolean>;
  volume: number | null;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

export const imageUrl = (v: unknown): string | null =>
  typeof v === "string" && /^data:image\/[a-z0-9.+-]+;base64,/i.test(v) ? v : null;

const creatorOf = (item: Record<string, unknown> | null): string | null => {
  const creator = obj(item?.creator);
  return typeof creator?.name === "string" ? creator.name : null;
};

export function nowPlaying(state: unknown, now: number): NowPlaying | null {
  const s = obj(state);
  if (!s) return null;
  const item = obj(s.item);
  const caps = obj(s.capabilities) ?? {};
  const title = typeof item?.title === "string" ? item.title : typeof s.title === "string" ? s.title : null;
  if (title === null) return null;
  return {
    title,
    creator: creatorOf(item),
    cover: imageUrl(item?.thumbnail_url),
    positionS: num(s.position_s),
    durationS: num(item?.duration_s),
    playing: s.playing === true,
    at: now,
    capabilities: Object.fromEntries(Object.entries(caps).filter(([, v]) => typeof v === "boolean")) as Record<string, boolean>,
    volume: num(s.volume),
  };
}

// --- queue ------------------------------------------------------------------------

export interface QueueItem {
  title: string;
  creator: string | null;
  cover: string | null; // an image data URL, never a plugin address
  durationS: number | null;
}

export const QUEUE_SHOWN = 50;

// The items of a queue the plugin pushed ({"items": [media item, ...]}), in
// order: those with a title, at most QUEUE_SHOWN; `more` counts the rest.
export function queueItems(queue: unknown): { items: QueueItem[]; more: number } {
  const list = obj(queue)?.items;
  if (!Array.isArray(list)) return { items: [], more: 0 };
  const items: QueueItem[] = [];
  for (const v of list) {
    const item = obj(v);
    if (typeof item?.title !== "string") continue;
    items.push({ title: item.title, creator: creatorOf(item), cover: imageUrl(item.thumbnail_url), durationS: num(item.duration_s) });
  }
  return { items: items.slice(0, QUEUE_SHOWN), more: Math.max(0, items.length - QUEUE_SHOWN) };
}

// The position now: it moves while playing, never past the item's end.
export function positionAt(np: NowPlaying, now: number): number | null {
  if (np.positionS === null) return null;
  const moved = np.playing ? np.positionS + Math.max(0, now - np.at) / 1000 : np.positionS;
  return np.durationS === null ? moved : Math.min(moved, np.durationS);
}

export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The control verbs the plugin declares and its state allows, when it was
// granted the control action.
export function controls(p: PluginSummary, np: NowPlaying | null): string[] {
  const control = p.endpoints.find((e) => e.action === "playback.control" && !e.deprecated);
  if (!control || !control.granted) return [];
  const declared = control.bodyParams?.action;
  const verbs =
    typeof declared === "string"
      ? declared.split("|").map((v) => v.replace(/\?$/, ""))
      : ["play", "pause", "toggle", "next", "previous", "seek", "volume"];
  const gated: Record<string, string> = { seek: "seek", volume: "volume", shuffle: "shuffle", repeat: "repeat", previous: "previous" };
  return verbs.filter((v) => !gated[v] || !np || np.capabilities[gated[v]] !== false);
}

export const byId = (list: PluginSummary[], id: string): PluginSummary | undefined => list.find((p) => p.id === id);
