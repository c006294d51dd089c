// The Tests panel's records and the little logic above them: projects with
// their configuration, secret fields (never their values), saved tests and
// their run history.

export interface EnvInfo {
  name: string;
  baseUrl: string;
  origin: string;
  protected: boolean;
}

export interface FieldInfo {
  field: string;
  source: "plain" | "keychain" | "env" | "local";
  reference?: string;
  set?: boolean;
  origins?: string[];
}

export interface CredentialView {
  name: string;
  username?: string;
  fields: FieldInfo[];
  ready: boolean;
}

export interface ProjectInfo {
  root: string;
  name: string;
  origin: "mcp" | "user" | string;
  hasConfig: boolean;
  error?: string;
  envs: EnvInfo[];
  credentials: CredentialView[];
  warnings: string[];
}

export interface ConfigView {
  projectRoot: string;
  project?: string;
  hasConfig: boolean;
  error?: string;
  envs: EnvInfo[];
  defaultEnv: string;
  credentials: CredentialView[];
  collections: { id: string; name: string; tests: string[] }[];
  secretsLocal: { exists: boolean; ignored: boolean };
  warnings: string[];
}

export interface LastRun {
  runId: string;
  status: string;
  at: number;
  durationMs: number;
}

export interface TestBrief {
  id: string;
  name: string;
  ticket?: string;
  temporary: boolean;
  projectRoot?: string;
  env?: string;
  author: "agent" | "human";
  readOnly: boolean;
  record?: string;
  updatedAt: number;
  lastRun?: LastRun;
}

export interface HistoryEntry {
  testId: string;
  env?: string;
  projectRoot?: string;
  status: string;
  runId: string;
  reportId?: string;
  at: number;
  durationMs: number;
}

// The folder's last name, for a project without a configured name.
export const folderName = (root: string) => root.replace(/\/+$/, "").split("/").pop() || root;

export const projectTitle = (p: { name?: string; root: string; hasConfig: boolean }) =>
  p.hasConfig && p.name ? p.name : folderName(p.root);

// What a secret field's row says; the value itself is never in any record.
export function fieldState(f: FieldInfo): { text: string; settable: boolean } {
  switch (f.source) {
    case "keychain":
      return { text: f.set ? "Saved in the keychain" : "Not set", settable: true };
    case "local":
      return { text: f.set ? "Saved in .orvane/secrets.local.json" : "Not set", settable: true };
    case "env":
      return { text: `From the environment variable ${f.reference ?? "?"}${f.set ? "" : " (not set)"}`, settable: false };
    default:
      return { text: "In the configuration file", settable: false };
  }
}

export type RunTone = "ok" | "bad" | "running" | "none";

export function runTone(status?: string): RunTone {
  if (!status) return "none";
  if (status === "passed") return "ok";
  if (status === "running" || status === "paused" || status === "starting") return "running";
  if (status === "pending") return "none";
  return "bad";
}

// Passed and other runs among the newest entries, and the share that passed.
export function historySummary(entries: HistoryEntry[]): { passed: number; failed: number; text: string } {
  const passed = entries.filter((e) => e.status === "passed").length;
  const failed = entries.length - passed;
  const text = entries.length === 0 ? "never run" : `${passed} of ${entries.length} runs passed`;
  return { passed, failed, text };
}

// Saved tests: the most recently changed first, temporary ones last.
export function sortTests(list: TestBrief[]): TestBrief[] {
  return [...list].sort((a, b) => Number(a.temporary) - Number(b.temporary) || b.updatedAt - a.updatedAt || a.name.localeCompare(b.name));
}

// ---- environments, as edited in the panel ----

export interface EnvEdit {
  name: string;
  baseUrl: string;
  protected: boolean;
}

export const maxEnvs = 50;

export const envEditsOf = (c: ConfigView): EnvEdit[] => c.envs.map((e) => ({ name: e.name, baseUrl: e.baseUrl, protected: e.protected }));

// The arguments of a save: the rows as typed, and the default as chosen (a
// name, or "" for none); a default not chosen is left out, so the core keeps
// the configured one while it names an env of the new list.
export function envsSaveArgs(projectRoot: string, rows: EnvEdit[], defaultEnv: string | null) {
  const envs = rows.map((r) => ({ name: r.name, baseUrl: r.baseUrl, protected: r.protected }));
  return defaultEnv === null ? { projectRoot, envs } : { projectRoot, envs, defaultEnv };
}

// ---- replays ----

export type RecordChoice = "off" | "steps" | "actions" | "video";
export const recordChoices: RecordChoice[] = ["off", "steps", "actions", "video"];
export const maxSlowMoMs = 5000;

export interface RunStarted {
  runId: string;
  tabId: string;
}

export interface ProgressAction {
  kind: string;
  label: string;
  ok: boolean;
}

export interface TestOpen {
  testId: string;
  name: string;
  env?: string;
  projectRoot?: string;
  play?: { runId: string; tabId: string; slowMoMs: number; startedBy: string };
  ts: number;
}

export interface TestProgress {
  runId: string;
  testId: string;
  stepIndex: number;
  stepName: string;
  status: "running" | "paused" | "passed" | "failed";
  action?: ProgressAction;
  error?: string;
  reportId?: string;
  ts: number;
}

export interface TestFinished {
  runId: string;
  testId: string;
  status: string;
  reportHtml: string;
  summary: string;
  video?: string;
  error?: string;
  reportId?: string;
  ts: number;
}

export interface StepView {
  index: number;
  name: string;
  status: TestProgress["status"];
  error?: string;
  lastAction?: ProgressAction;
}

// One replay as the panel shows it, built from the answer of the start and
// the events, whichever comes first.
export interface ReplayView {
  runId: string;
  testId: string;
  tabId?: string;
  startedBy?: string;
  status: string;
  paused: boolean;
  current?: { index: number; name: string };
  steps: StepView[];
  reportId?: string;
  // The newest progress applied, on the core's clock.
  ts: number;
  finished?: TestFinished;
}

export type Replays = Record<string, ReplayView>;

const blankReplay = (runId: string, testId: string): ReplayView => ({ runId, testId, status: "starting", paused: false, steps: [], ts: 0 });

export function replayStarted(runs: Replays, testId: string, r: RunStarted): Replays {
  const old = runs[r.runId] ?? blankReplay(r.runId, testId);
  return { ...runs, [r.runId]: { ...old, tabId: old.tabId ?? r.tabId } };
}

export function replayOpened(runs: Replays, e: TestOpen): Replays {
  if (!e.play) return runs;
  const old = runs[e.play.runId] ?? blankReplay(e.play.runId, e.testId);
  return { ...runs, [e.play.runId]: { ...old, tabId: old.tabId ?? e.play.tabId, startedBy: e.play.startedBy } };
}

// A progress event: each step keeps its newest news ("paused" marks the step
// the run holds at); an event older than one applied, or any after the run
// finished, changes nothing.
export function replayProgress(runs: Replays, e: TestProgress): Replays {
  const old = runs[e.runId] ?? blankReplay(e.runId, e.testId);
  if (old.finished || e.ts < old.ts) return runs;
  // Steps count from 1; the news at 0 is the run's own (its start, named after it).
  const own = e.stepIndex === 0;
  const prev = old.steps.find((s) => s.index === e.stepIndex);
  const step: StepView = { index: e.stepIndex, name: e.stepName, status: e.status, error: e.error, lastAction: e.action ?? prev?.lastAction };
  const steps = own ? old.steps : [...old.steps.filter((s) => s.index !== e.stepIndex), step].sort((a, b) => a.index - b.index);
  const next: ReplayView = {
    ...old,
    status: "running",
    paused: e.status === "paused",
    current: own ? old.current : { index: e.stepIndex, name: e.stepName },
    steps,
    reportId: e.reportId ?? old.reportId,
    ts: e.ts,
  };
  return { ...runs, [e.runId]: next };
}

// The end of a run: the first one counts.
export function replayFinished(runs: Replays, e: TestFinished): Replays {
  const old = runs[e.runId] ?? blankReplay(e.runId, e.testId);
  if (old.finished) return runs;
  return { ...runs, [e.runId]: { ...old, status: e.status, paused: false, finished: e, reportId: e.reportId ?? old.reportId } };
}

// The run of a test the panel shows: a live one first, else the newest.
export function replayOf(runs: Replays, testId: string): ReplayView | undefined {
  const mine = Object.values(runs).filter((r) => r.testId === testId);
  return mine.find((r) => !r.finished) ?? mine.sort((a, b) => (b.finished?.ts ?? 0) - (a.finished?.ts ?? 0))[0];
}

export const replayLive = (r?: ReplayView) => !!r && !r.finished;

// The headline of a run's summary, which is Markdown.
export function summaryLine(summary: string): string {
  const line = summary.split("\n").find((l) => l.trim()) ?? "";
  return line.replace(/^\s*#+\s*/, "").trim();
}

// ---- collections ----

export interface CollectionTestResult {
  id: string;
  name: string;
  readOnly: boolean;
  status: string;
  runId?: string;
  replayId?: string;
  reportPath?: string;
  durationMs: number;
  reason?: string;
}

export interface CollectionRun {
  version: number;
  collectionRunId: string;
  reportId?: string;
  collectionId: string;
  name: string;
  projectRoot: string;
  env?: string;
  baseUrl?: string;
  protected: boolean;
  status: string;
  tabId?: string;
  current: number;
  total: number;
  passed: number;
  failed: number;
  skipped: number;
  perTest: CollectionTestResult[];
  startedAt: number;
  endedAt?: number;
  durationMs: number;
  startedBy?: string;
  reportHtml: string;
  reportJson: string;
  ts: number;
}

// Each event carries the whole record: the newest one stands, and a record
// still running never replaces one that has ended.
export type CollectionRuns = Record<string, CollectionRun | { collectionRunId: string; collectionId: string; status: "starting"; ts: 0 }>;

export function collectionEvent(runs: CollectionRuns, e: CollectionRun): CollectionRuns {
  const old = runs[e.collectionRunId];
  if (isCollectionRecord(old)) {
    const oldEnded = old.status !== "running";
    const newEnded = e.status !== "running";
    if (oldEnded && !newEnded) return runs;
    if (oldEnded === newEnded && e.ts < old.ts) return runs;
  }
  return { ...runs, [e.collectionRunId]: e };
}

export function collectionStarted(runs: CollectionRuns, collectionId: string, collectionRunId: string): CollectionRuns {
  if (runs[collectionRunId]) return runs;
  return { ...runs, [collectionRunId]: { collectionRunId, collectionId, status: "starting", ts: 0 } };
}

// The run of a collection the panel shows: a live one first, else the latest started.
export function collectionRunOf(runs: CollectionRuns, collectionId: string) {
  const mine = Object.values(runs).filter((r) => r.collectionId === collectionId);
  return mine.find((r) => r.status === "starting" || r.status === "running") ?? mine[mine.length - 1];
}

export const isCollectionRecord = (r: CollectionRuns[string] | undefined): r is CollectionRun => !!r && r.status !== "starting";

// The counters line of a collection run.
export function collectionCounts(r: CollectionRun): string {
  const done = r.passed + r.failed + r.skipped;
  const parts = [`${r.passed} passed`, `${r.failed} failed`];
  if (r.skipped) parts.push(`${r.skipped} skipped`);
  const stopped = r.perTest.filter((t) => t.status === "stopped").length;
  if (stopped) parts.push(`${stopped} stopped`);
  return `${done} of ${r.total} done · ${parts.join(" · ")}`;
}

// ---- the runs list ----

export interface RunBrief {
  id: string;
  name: string;
  status: string;
  startedAt: number;
  durationMs: number;
  summary: string;
  error?: string;
  testId?: string;
  ticket?: string;
  env?: string;
  stopped?: boolean;
  dir: string;
  reportHtml: string;
  reportJson: string;
}

export const briefStatus = (b: RunBrief) => (b.stopped ? "stopped" : b.status);
