// Developer mode as the settings page sees it: the settings record, the
// status with its connected clients, and the coding clients' install state.

export type Scope = "shared" | "browser" | "browser_and_streaming";

export const groupKeys = [
  "read",
  "navigate",
  "interact",
  "network",
  "console",
  "screenshot",
  "evaluate",
  "passwordFields",
  "script",
  "tests",
] as const;
export type GroupKey = (typeof groupKeys)[number];
export type Groups = Record<GroupKey, boolean>;

export interface DevSettings {
  enabled: boolean;
  scope: Scope;
  groups: Groups;
  slowApiMs: number;
  compactTools: boolean;
  testRunsKeep: number;
}

export interface ClientInfo {
  sessionId: number;
  name?: string;
  version?: string;
  connectedAt: number;
}

export interface DevMcpStatus {
  settings: DevSettings;
  listening: boolean;
  platformSupported: boolean;
  socketPath?: string;
  auditLogPath?: string;
  bridgePath?: string;
  bridgeWarning?: string;
  connectCommand: string;
  clients: ClientInfo[];
  sharedTabs: string[];
  error?: string;
}

export interface ClientEvent {
  sessionId: number;
  state: "connected" | "disconnected";
  clientName?: string;
  clientVersion?: string;
  ts: number;
}

export type ClientId = "claudeCode" | "cursor" | "vscode" | "windsurf" | "devinDesktop" | "claudeDesktop";

export interface ClientTarget {
  id: ClientId;
  name: string;
  detected: boolean;
  method: "cli" | "file";
  configPath?: string;
  cliPath?: string;
  installed: boolean;
  installedCommand?: string;
  upToDate: boolean;
  pathDocumented: boolean;
  error?: string;
}

export type ChangeAction = "added" | "updated" | "removed" | "unchanged" | "absent";

export interface ClientChange {
  target: ClientId;
  action: ChangeAction;
  method: "cli" | "file";
  configPath?: string;
  backupPath?: string;
  before?: unknown;
  after?: unknown;
  cliCommand?: string[];
  note?: string;
}

export const defaultGroups: Groups = {
  read: true,
  navigate: true,
  interact: true,
  network: true,
  console: true,
  screenshot: true,
  evaluate: false,
  passwordFields: false,
  script: false,
  tests: true,
};

export const defaultSettings: DevSettings = {
  enabled: false,
  scope: "shared",
  groups: defaultGroups,
  slowApiMs: 1500,
  compactTools: false,
  testRunsKeep: 50,
};

export const scopes: [Scope, string, string][] = [
  ["shared", "Shared tabs only", "Agents reach only the tabs you share with AI."],
  ["browser", "Every browser tab", "Agents reach every browser tab, shared or not; streaming tabs never."],
  ["browser_and_streaming", "Every tab", "Agents reach every tab, browser and streaming."],
];

// The permission groups in the core's order, with what each lets an agent do.
export const groupInfo: Record<GroupKey, [string, string]> = {
  read: ["Read pages", "Read and check the page: its text, elements and snapshots."],
  navigate: ["Navigate", "Open tabs and go to addresses."],
  interact: ["Interact", "Click, type, select, press keys, scroll and wait for the page."],
  network: ["Network", "List requests, their statistics and performance, and network errors."],
  console: ["Console", "List console messages and console errors."],
  screenshot: ["Screenshots", "Take screenshots of tabs, also in test-run listings."],
  evaluate: ["Evaluate JavaScript", "Evaluate expressions inside a tab."],
  passwordFields: ["Password fields", "Let the typing tools type into password fields."],
  script: ["Scripts", "Run scripts in the sandbox; with Tests also the test tools."],
  tests: ["Tests", "Save tests and read test runs (needs Scripts as well)."],
};

export const slowApiRange = [100, 120000] as const;
export const runsKeptRange = [1, 1000] as const;

const clamp = (v: number, [lo, hi]: readonly [number, number]) => Math.min(hi, Math.max(lo, v));
// The value the core acts on: it keeps what was stored and clamps where it is used.
export const effectiveSlowApiMs = (v: number) => clamp(v, slowApiRange);
export const effectiveRunsKept = (v: number) => clamp(v, runsKeptRange);

// A number typed into a field: whole, non-negative and 32-bit, or null.
export function parseU32(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const v = Number(t);
  return v <= 4294967295 ? v : null;
}

export function withGroup(s: DevSettings, key: GroupKey, on: boolean): DevSettings {
  return { ...s, groups: { ...s.groups, [key]: on } };
}

// The tests group works only while scripts are allowed too.
export const groupInactive = (g: Groups, key: GroupKey) => key === "tests" && g.tests && !g.script;

// A live client event applied to the status's list: a connection replaces any
// entry of its session and goes last; a disconnection removes it.
export function applyClientEvent(clients: ClientInfo[], e: ClientEvent): ClientInfo[] {
  const rest = clients.filter((c) => c.sessionId !== e.sessionId);
  if (e.state === "disconnected") return rest;
  const c: ClientInfo = { sessionId: e.sessionId, connectedAt: e.ts };
  if (e.clientName !== undefined) c.name = e.clientName;
  if (e.clientVersion !== undefined) c.version = e.clientVersion;
  return [...rest, c];
}

export const clientLabel = (c: ClientInfo) => `${c.name ?? `Session ${c.sessionId}`}${c.version ? ` ${c.version}` : ""}`;

const actionText: Record<ChangeAction, (name: string) => string> = {
  added: (n) => `Added Orvane to ${n}`,
  updated: (n) => `Updated Orvane's entry in ${n}`,
  unchanged: (n) => `${n} already has Orvane's current entry`,
  removed: (n) => `Removed Orvane from ${n}`,
  absent: (n) => `${n} had no Orvane entry`,
};

// One sentence for the person who pressed install or uninstall.
export function changeSummary(c: ClientChange, name: string): string {
  const where = c.method === "cli" ? " through the claude command" : c.configPath ? ` in ${c.configPath}` : "";
  return `${actionText[c.action](name)}${where}.`;
}

// Sends settings records one at a time, in order: while one is on its way,
// only the newest record waits. The core may apply two overlapping saves in
// either order, so without this the file could keep an older edit.
//
// Events and command answers reach the page on separate channels, so the
// status event of one save can arrive after the answer to a later save. Only
// the settings page changes the settings, so once it has saved, the settings
// the core answered last stand, and a status from elsewhere brings the rest.
export class SettingsSaver {
  private next: DevSettings | null = null;
  private sending: DevSettings | null = null;
  private answered: DevSettings | null = null;
  private running = false;

  constructor(
    private readonly send: (s: DevSettings) => Promise<DevMcpStatus>,
    // The core's answer to the last record sent, once nothing newer waits.
    private readonly settled: (status: DevMcpStatus) => void,
    private readonly failed: (reason: unknown) => void,
  ) {}

  get busy(): boolean {
    return this.running;
  }

  // The newest record not yet settled: a change made now builds on it.
  get latest(): DevSettings | null {
    return this.next ?? this.sending;
  }

  // A status from an event or a read, as the page shows it.
  over(incoming: DevMcpStatus): DevMcpStatus {
    return this.answered ? { ...incoming, settings: this.answered } : incoming;
  }

  save(s: DevSettings): void {
    this.next = s;
    if (!this.running) void this.pump();
  }

  private async pump() {
    this.running = true;
    while (this.next) {
      const s = this.next;
      this.next = null;
      this.sending = s;
      try {
        const status = await this.send(s);
        this.answered = status.settings;
        if (!this.next) {
          this.sending = null;
          this.settled(status);
        }
      } catch (e) {
        // A newer record waiting was built on the refused one: drop it too.
        this.next = null;
        this.sending = null;
        this.failed(e);
      }
    }
    this.running = false;
  }
}

// Tab sharing and agent activity, as the tab strip and the address bar show them.
export interface TabShared {
  tabId: string;
  shared: boolean;
}

export interface AgentActivity {
  sessionId: number;
  tool: string;
  tabId?: string;
  ok: boolean;
  ts: number;
}

export interface OpenTabRequest {
  requestId: string;
  tabId: string;
  url: string;
  owner?: { kind: string; chatId?: string };
}

export function applyTabShared(shared: ReadonlySet<string>, e: TabShared): Set<string> {
  const next = new Set(shared);
  if (e.shared) next.add(e.tabId);
  else next.delete(e.tabId);
  return next;
}

// How long a tab keeps its activity mark after an agent's last call in it.
export const actingMs = 4000;

export interface Acting {
  tool: string;
  ok: boolean;
  // When the mark goes, on the interface's clock (an event's ts is the core's).
  until: number;
}

// Records an agent call on its tab; calls without a tab mark nothing.
export function applyActivity(acting: ReadonlyMap<string, Acting>, e: AgentActivity, now: number): Map<string, Acting> {
  const next = new Map(acting);
  if (e.tabId) next.set(e.tabId, { tool: e.tool, ok: e.ok, until: now + actingMs });
  return next;
}

// Marks that have run out are dropped; the same map comes back when none has.
export function expireActivity(acting: Map<string, Acting>, now: number): Map<string, Acting> {
  if ([...acting.values()].every((a) => a.until > now)) return acting;
  return new Map([...acting].filter(([, a]) => a.until > now));
}

// The address an agent's new tab opens at: a tab needs a page to exist.
export const openTabUrl = (r: OpenTabRequest) => (r.url.trim() ? r.url : "about:blank");

