// The chat panel as plain data: the conversation, fed by the assistant's
// events, and browser mode's steps, fed by "chat-browser:step".

export type ChatMode = "vexa" | "web" | "browser";

export interface ChatEntry {
  role: "user" | "assistant" | "notice" | "results";
  text: string;
  usage?: string;
  links?: ResultLink[];
}

// A result that opens in a new tab.
export interface ResultLink {
  title: string;
  url: string;
}

export interface AgentActionResult {
  results?: unknown;
}

export interface AgentResponse {
  text: string;
  modality?: string;
  failed?: boolean;
  usage?: Record<string, unknown>;
}
export interface AgentErrorEvent {
  kind: string;
  severity: "error" | "notice";
  message: string;
}
export interface AgentSearching {
  query: string;
  services?: string[];
}

export interface StepEvent {
  chatId: string;
  turnId: string;
  index: number;
  tool: string;
  args: string;
  status: "running" | "ok" | "error";
  result?: string;
  errorCode?: string;
  tabId?: string;
  ts: number;
}

export interface Step {
  index: number;
  tool: string;
  args: string;
  status: StepEvent["status"];
  result: string | null;
  errorCode: string | null;
  tabId: string | null;
}

export interface BrowserTurnResult {
  message: string;
  toolCalls: number;
  model: string;
  tabId?: string;
  origins: string[];
}

export interface ChatState {
  entries: ChatEntry[];
  // A message is on its way: agent events carry no turn id, so one at a time.
  pending: boolean;
  searching: string | null;
  // Browser mode: the steps of each turn, by turn id, in arrival order.
  turns: Record<string, Step[]>;
  turnOrder: string[];
  // Where each turn's steps show: after this many conversation entries.
  turnAt: Record<string, number>;
  tabId: string | null;
  origins: string[];
}

export const empty = (): ChatState => ({
  entries: [],
  pending: false,
  searching: null,
  turns: {},
  turnOrder: [],
  turnAt: {},
  tabId: null,
  origins: [],
});

const add = (s: ChatState, e: ChatEntry): ChatState => ({ ...s, entries: [...s.entries, e] });

// The text may be sent: not blank, at most 16,000 bytes, nothing pending.
export function canSend(s: ChatState, text: string): boolean {
  const bytes = new TextEncoder().encode(text).length;
  return !s.pending && text.trim().length > 0 && bytes <= 16000;
}

export const sent = (s: ChatState, text: string): ChatState => ({ ...add(s, { role: "user", text }), pending: true });

// The command's promise settled: a refusal becomes a notice.
export function settled(s: ChatState, error: string | null): ChatState {
  const next = { ...s, pending: false, searching: null };
  return error === null ? next : add(next, { role: "notice", text: error });
}

export const searching = (s: ChatState, e: AgentSearching): ChatState => ({ ...s, searching: e.query });

export function usageText(usage: Record<string, unknown> | undefined): string | undefined {
  if (!usage) return undefined;
  const parts: string[] = [];
  if (typeof usage.model === "string") parts.push(usage.model);
  if (typeof usage.total_tokens === "number") parts.push(`${usage.total_tokens} tokens`);
  if (typeof usage.remaining === "number") parts.push(`${usage.remaining} left today`);
  return parts.length ? parts.join(" · ") : undefined;
}

// Replies arrive whole; a failed one is a notice, not the assistant's words.
export function responded(s: ChatState, e: AgentResponse): ChatState {
  const next = { ...s, searching: null };
  if (e.failed) return add(next, { role: "notice", text: e.text });
  return add(next, { role: "assistant", text: e.text, usage: usageText(e.usage) });
}

export const errored = (s: ChatState, e: AgentErrorEvent): ChatState =>
  add({ ...s, searching: null }, { role: "notice", text: e.message });

// One step report: a "running" step, then its outcome at the same index.
export function stepped(s: ChatState, e: StepEvent): ChatState {
  const steps = s.turns[e.turnId] ?? [];
  const step: Step = {
    index: e.index,
    tool: e.tool,
    args: e.args,
    status: e.status,
    result: e.result ?? null,
    errorCode: e.errorCode ?? null,
    tabId: e.tabId ?? null,
  };
  const at = steps.findIndex((x) => x.index === e.index);
  const list = at < 0 ? [...steps, step] : steps.map((x, i) => (i === at ? step : x));
  const known = s.turnOrder.includes(e.turnId);
  const order = known ? s.turnOrder : [...s.turnOrder, e.turnId];
  const turnAt = known ? s.turnAt : { ...s.turnAt, [e.turnId]: s.entries.length };
  return { ...s, turns: { ...s.turns, [e.turnId]: list }, turnOrder: order, turnAt };
}

export function browserAnswered(s: ChatState, r: BrowserTurnResult): ChatState {
  const next = add({ ...s, pending: false }, { role: "assistant", text: r.message });
  return { ...next, tabId: r.tabId ?? null, origins: r.origins };
}

// The agent forgot the chat: its history, tab and sites go.
export const browserReset = (): ChatState => empty();

// Where a turn's error sends the user: the key's settings or the model picker.
export interface TurnErrorView {
  code: string;
  text: string;
  action: "settings" | "models" | null;
}

export function turnError(display: string): TurnErrorView {
  const colon = display.indexOf(": ");
  const code = colon > 0 && /^[a-z_]+$/.test(display.slice(0, colon)) ? display.slice(0, colon) : "";
  const action = code === "no_byok_key" || code === "keychain_unavailable" ? "settings" : code === "model_without_tools" ? "models" : null;
  return { code, text: display, action };
}

// The model picker's value: empty is the default model.
export const modelArg = (picked: string): string | undefined => (picked.trim() === "" ? undefined : picked.trim());

// An absolute http(s) address, normalised; anything else cannot be opened from the chat.
export function webUrl(raw: unknown): string | null {
  if (typeof raw !== "string") return null;
  let url: URL;
  try {
    url = new URL(raw.trim());
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

const record = (v: unknown): Record<string, unknown> | null =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

// The items of one results record: "data"."items", or "data" itself when a list.
function itemsOf(result: unknown): unknown[] {
  const data = record(result)?.data;
  if (Array.isArray(data)) return data;
  const items = record(data)?.items;
  return Array.isArray(items) ? items : [];
}

// The openable links of an "agent:action_result" payload, in order, each address once.
export function resultLinks(e: AgentActionResult): ResultLink[] {
  const out: ResultLink[] = [];
  for (const result of Array.isArray(e.results) ? e.results : []) {
    for (const item of itemsOf(result)) {
      const it = record(item);
      const url = webUrl(it?.url ?? it?.link);
      if (!url || out.some((l) => l.url === url)) continue;
      const title = [it?.title, it?.name].find((t): t is string => typeof t === "string" && t.trim() !== "");
      out.push({ title: title?.trim() ?? url, url });
    }
  }
  return out;
}

export function resulted(s: ChatState, e: AgentActionResult): ChatState {
  const links = resultLinks(e);
  return links.length ? add(s, { role: "results", text: "", links }) : s;
}

// A reply's text in pieces: plain text, and the links it holds (bare
// http(s) addresses and markdown links) as pieces that open in a tab.
export type TextPart = { text: string; url?: undefined } | { text: string; url: string };

// A markdown target may hold one level of parentheses.
const linkPattern = /\[([^\]\n]+)\]\(((?:[^()\s]|\([^()\s]*\))+)\)|\bhttps?:\/\/[^\s<>"'`]+/gi;

export function textParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  const plain = (t: string) => {
    if (!t) return;
    const last = parts[parts.length - 1];
    if (last && last.url === undefined) last.text += t;
    else parts.push({ text: t });
  };
  let at = 0;
  for (const m of text.matchAll(linkPattern)) {
    const start = m.index ?? 0;
    plain(text.slice(at, start));
    const raw = m[0];
    if (m[1] !== undefined) {
      const url = webUrl(m[2]);
      if (url) parts.push({ text: m[1], url });
      else plain(m[1]);
    } else {
      // Sentence punctuation after a bare address is not part of it.
      const kept = raw.replace(/[.,;:!?)\]]+$/, "");
      const url = webUrl(kept);
      if (url) parts.push({ text: kept, url });
      else plain(kept);
      plain(raw.slice(kept.length));
    }
    at = start + raw.length;
  }
  plain(text.slice(at));
  return parts;
}
