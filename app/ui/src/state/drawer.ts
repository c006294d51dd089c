// The DevTools drawer's data for one tab: the rows the core's lists and live
// events bring, merged under their sequence numbers, the cursors for the next
// read, the filters, and the window of rows a long list draws.

export type Header = [string, string];

export interface NetRequest {
  seq: number;
  id: string;
  navId: number;
  method: string;
  url: string;
  status?: number;
  statusText?: string;
  kind: string;
  startTs: number;
  durationMs?: number;
  sizeBytes?: number;
  pending: boolean;
  failed?: string;
  requestHeaders: Header[];
  responseHeaders: Header[];
  requestBodyPreview?: string;
  responseBodyPreview?: string;
  initiator?: string;
  errorGroupId?: string;
}

export type ConsoleLevel = "log" | "info" | "warn" | "error" | "debug";

export interface ConsoleEntry {
  seq: number;
  navId: number;
  level: ConsoleLevel;
  text: string;
  ts: number;
  source?: { url: string; line: number; col: number };
  stack?: string;
  pageUrl: string;
  count: number;
  errorGroupId?: string;
}

export interface NavMark {
  seq: number;
  navId: number;
  url: string;
  ts: number;
  kind: string;
}

export type Rating = "good" | "needs-improvement" | "poor";
export interface Vital {
  status: "measured" | "pending" | "unsupported";
  value?: number;
  rating?: Rating;
}
export type VitalKey = "ttfb" | "fcp" | "lcp" | "cls" | "inp";
export type Vitals = Record<VitalKey, Vital>;

export interface PerfRecord {
  seq: number;
  navId: number;
  url: string;
  ts: number;
  updatedTs: number;
  phase: string;
  vitals: Vitals;
  id: string;
  [more: string]: unknown;
}

export interface PerfSample {
  tabId: string;
  seq: number;
  url: string;
  ts: number;
  phase: string;
  vitals: Vitals;
  loadMs?: number;
  transferBytes: number;
  resourceCount: number;
}

export interface ResolvedSource {
  file: string;
  line: number;
  col: number;
  snippet?: string[];
  snippetStart?: number;
}

export interface ErrorGroup {
  id: string;
  seq: number;
  kind: string;
  message: string;
  count: number;
  firstTs: number;
  lastTs: number;
  pageUrl: string;
  source?: { url: string; line: number; col: number; resolved?: ResolvedSource };
  stack?: string;
  request?: { method: string; url: string; status?: number; durationMs?: number };
}

export interface ErrorList {
  tabId: string;
  groups: ErrorGroup[];
  nextSeq: number;
}

export interface NetworkList {
  requests: NetRequest[];
  lastSeq: number;
}
export interface ConsoleList {
  entries: ConsoleEntry[];
  lastSeq: number;
}
export interface PerfList {
  records: PerfRecord[];
  lastSeq: number;
}

export interface ActivityEvent {
  tabId: string;
  requests?: NetRequest[];
  entries?: ConsoleEntry[];
  navigations?: NavMark[];
  perf?: PerfRecord[];
}

export interface ErrorsEvent {
  tabId: string;
  total: number;
  unseen: number;
  latest: ErrorGroup;
}

export interface ErrorsSummary {
  tabs: { tabId: string; total: number; unseen: number }[];
}

export interface DevtoolsShow {
  tabId: string;
  close: boolean;
  view?: string;
  requestId?: string;
  detailTab?: string;
  ts: number;
}

// The most rows the core keeps per tab; the drawer keeps no more.
export const maxRequests = 1000;
export const maxEntries = 2000;

export interface Feed {
  requests: NetRequest[];
  entries: ConsoleEntry[];
  navigations: NavMark[];
  perf: PerfRecord[];
  groups: ErrorGroup[];
  total: number;
  unseen: number;
  // The next read of each list asks only for what came after these.
  seq: { network: number; console: number; perf: number; navigations: number; errors: number };
}

export const emptyFeed: Feed = {
  requests: [],
  entries: [],
  navigations: [],
  perf: [],
  groups: [],
  total: 0,
  unseen: 0,
  seq: { network: 0, console: 0, perf: 0, navigations: 0, errors: 0 },
};

const maxSeq = (rows: { seq: number }[], start: number) => rows.reduce((m, r) => Math.max(m, r.seq), start);

// Rows keyed by `key`: a newer row of the same key replaces the old one, and
// the list stays in sequence order with at most `cap` of the newest rows.
function mergeBy<T extends { seq: number }>(old: T[], incoming: T[] | undefined, key: (r: T) => string | number, cap: number): T[] {
  if (!incoming?.length) return old;
  const byKey = new Map(old.map((r) => [key(r), r]));
  for (const r of incoming) {
    const had = byKey.get(key(r));
    if (!had || had.seq <= r.seq) byKey.set(key(r), r);
  }
  const rows = [...byKey.values()].sort((a, b) => a.seq - b.seq);
  return rows.length > cap ? rows.slice(rows.length - cap) : rows;
}

export const mergeRequests = (old: NetRequest[], rows?: NetRequest[]) => mergeBy(old, rows, (r) => r.id, maxRequests);
export const mergeEntries = (old: ConsoleEntry[], rows?: ConsoleEntry[]) => mergeBy(old, rows, (r) => r.seq, maxEntries);
const mergeNavs = (old: NavMark[], rows?: NavMark[]) => mergeBy(old, rows, (r) => r.seq, 200);
const mergePerf = (old: PerfRecord[], rows?: PerfRecord[]) => mergeBy(old, rows, (r) => r.id, 50);

// Rows from a live event or a list answer; cursors only move forward.
export function applyActivity(f: Feed, e: Omit<ActivityEvent, "tabId">): Feed {
  return {
    ...f,
    requests: mergeRequests(f.requests, e.requests),
    entries: mergeEntries(f.entries, e.entries),
    navigations: mergeNavs(f.navigations, e.navigations),
    perf: mergePerf(f.perf, e.perf),
    seq: {
      ...f.seq,
      network: maxSeq(e.requests ?? [], f.seq.network),
      console: maxSeq(e.entries ?? [], f.seq.console),
      navigations: maxSeq(e.navigations ?? [], f.seq.navigations),
      perf: maxSeq(e.perf ?? [], f.seq.perf),
    },
  };
}

export function applyNetworkList(f: Feed, l: NetworkList): Feed {
  const g = applyActivity(f, { requests: l.requests });
  return { ...g, seq: { ...g.seq, network: Math.max(g.seq.network, l.lastSeq) } };
}

export function applyConsoleList(f: Feed, l: ConsoleList): Feed {
  const g = applyActivity(f, { entries: l.entries });
  return { ...g, seq: { ...g.seq, console: Math.max(g.seq.console, l.lastSeq) } };
}

export function applyPerfList(f: Feed, l: PerfList): Feed {
  const g = applyActivity(f, { perf: l.records });
  return { ...g, seq: { ...g.seq, perf: Math.max(g.seq.perf, l.lastSeq) } };
}

// Error groups, newest change first; a group comes back whole when it changes.
export function applyErrors(f: Feed, groups: ErrorGroup[], next?: { nextSeq?: number; total?: number; unseen?: number }): Feed {
  const byId = new Map(f.groups.map((g) => [g.id, g]));
  for (const g of groups) {
    const had = byId.get(g.id);
    if (!had || had.seq <= g.seq) byId.set(g.id, g);
  }
  const all = [...byId.values()].sort((a, b) => b.seq - a.seq);
  return {
    ...f,
    groups: all,
    total: next?.total ?? all.length,
    unseen: next?.unseen ?? f.unseen,
    seq: { ...f.seq, errors: Math.max(f.seq.errors, next?.nextSeq ?? 0, maxSeq(groups, 0)) },
  };
}

// What a clear leaves: the core drops the same rows.
export function cleared(f: Feed, what: "network" | "console" | "perf" | "all"): Feed {
  return {
    ...f,
    requests: what === "network" || what === "all" ? [] : f.requests,
    entries: what === "console" || what === "all" ? [] : f.entries,
    perf: what === "perf" || what === "all" ? [] : f.perf,
    navigations: what === "all" ? [] : f.navigations,
  };
}

// Filters: words all found in the row's text, case-insensitive.
const matches = (hay: string, query: string) => {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const h = hay.toLowerCase();
  return words.every((w) => h.includes(w));
};

export type RequestFilter = "all" | "fetch" | "document" | "script" | "stylesheet" | "image" | "font" | "other" | "failed";

export function filterRequests(rows: NetRequest[], query: string, kind: RequestFilter): NetRequest[] {
  return rows.filter((r) => {
    if (kind === "failed" ? !(r.failed || (r.status ?? 0) >= 400) : kind === "fetch" ? r.kind !== "fetch" && r.kind !== "xhr" : kind !== "all" && r.kind !== kind)
      return false;
    return !query || matches(`${r.method} ${r.url} ${r.status ?? ""}`, query);
  });
}

export function filterEntries(rows: ConsoleEntry[], query: string, levels: ReadonlySet<ConsoleLevel>): ConsoleEntry[] {
  return rows.filter((e) => levels.has(e.level) && (!query || matches(e.text, query)));
}

// The rows of a fixed-height list that the view shows, with a few more on each side.
export interface Window {
  start: number;
  end: number;
  top: number;
  height: number;
}

export function visibleRows(count: number, rowHeight: number, scrollTop: number, viewHeight: number, overscan = 8): Window {
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const start = Math.max(0, first - overscan);
  const end = Math.min(count, first + Math.ceil(viewHeight / rowHeight) + overscan);
  return { start, end: Math.max(start, end), top: start * rowHeight, height: count * rowHeight };
}

// A list that follows its end keeps following when rows arrive.
export const atEnd = (scrollTop: number, viewHeight: number, height: number) => height - (scrollTop + viewHeight) < 24;

export function formatSize(bytes?: number): string {
  if (bytes === undefined) return "—";
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} kB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function formatMs(ms?: number): string {
  if (ms === undefined) return "—";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

export const vitalKeys: VitalKey[] = ["ttfb", "fcp", "lcp", "cls", "inp"];
export const vitalNames: Record<VitalKey, string> = {
  ttfb: "Time to first byte",
  fcp: "First contentful paint",
  lcp: "Largest contentful paint",
  cls: "Cumulative layout shift",
  inp: "Interaction to next paint",
};

export function vitalText(key: VitalKey, v: Vital): string {
  if (v.status === "unsupported") return "not supported";
  if (v.value === undefined) return "pending";
  return key === "cls" ? v.value.toFixed(3) : formatMs(v.value);
}

// How a vital moved between two loads of a page: lower is better for all five.
export function compareVital(now: Vital, before?: Vital): "better" | "worse" | "same" | null {
  if (now.value === undefined || before?.value === undefined) return null;
  const d = now.value - before.value;
  const noise = Math.max(Math.abs(before.value) * 0.05, 0.001);
  return Math.abs(d) <= noise ? "same" : d < 0 ? "better" : "worse";
}

// The authored source line of an error, when the page's source map gave one.
export function errorPlace(g: ErrorGroup): string | null {
  const s = g.source;
  if (!s) return g.request ? `${g.request.method} ${g.request.url}` : null;
  if (s.resolved) return `${s.resolved.file}:${s.resolved.line}:${s.resolved.col}`;
  return `${s.url}:${s.line}:${s.col}`;
}

// The snippet's lines with their numbers, the error's own line marked.
export function snippetLines(r: ResolvedSource): { no: number; text: string; here: boolean }[] {
  const start = r.snippetStart ?? r.line;
  return (r.snippet ?? []).map((text, i) => ({ no: start + i, text, here: start + i === r.line }));
}

// The core sends at most one error event per tab in a while, carrying only the
// latest group: when its count says more groups exist than the drawer holds,
// the groups after the cursor are read.
export const missesGroups = (f: Feed, e: ErrorsEvent) => e.total > f.groups.length;
