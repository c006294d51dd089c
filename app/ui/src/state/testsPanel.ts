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
  collections: { id?: string; name?: string }[];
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
  if (status === "running" || status === "paused") return "running";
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
