// Typed calls over the bridge, error texts for people, and the probe that
// finds which subsystems the core has.
import { invoke, listen, type EventHandler, type UnlistenFn } from "./bridge";
import { requiredKeys, type CallArgs, type CommandName, type ResultOf } from "./commands";
import type { EventPayloads } from "./records";

export function call<N extends CommandName>(name: N, ...args: CallArgs<N>): Promise<ResultOf<N>> {
  return invoke<ResultOf<N>>(name, (args[0] ?? {}) as Record<string, unknown>);
}

export function on<E extends keyof EventPayloads>(event: E, handler: EventHandler<EventPayloads[E]>): Promise<UnlistenFn> {
  return listen<EventPayloads[E]>(event, handler);
}

// Bookmark and plugin errors arrive as JSON {"error": code, "message": text};
// everything else is plain text.
export interface CoreError {
  code: string | null;
  message: string;
}

export function coreError(reason: unknown): CoreError {
  const text = reason instanceof Error ? reason.message : typeof reason === "string" ? reason : String(reason);
  if (text.startsWith("{")) {
    try {
      const v = JSON.parse(text) as { error?: unknown; message?: unknown };
      if (typeof v.message === "string") return { code: typeof v.error === "string" ? v.error : null, message: v.message };
    } catch {
      // plain text after all
    }
  }
  return { code: null, message: text };
}

export const errorText = (reason: unknown): string => coreError(reason).message;

export function isRefused(reason: unknown, name: string): boolean {
  const text = errorText(reason);
  return text === `Command ${name} not allowed by ACL` || text === `Command ${name} not found`;
}

// Subsystems of the interface and the commands each needs. A feature is there
// when every one of its commands is bound in the core.
export const features = {
  tabs: [
    "browser_tab_open",
    "browser_tab_navigate",
    "browser_tab_set_bounds",
    "browser_tab_hide",
    "browser_tab_close",
    "browser_tab_hard_reload",
  ],
  devtools: ["browser_tab_toggle_devtools"],
  siteData: ["browser_tab_clear_site_data"],
  resources: ["resources_watch"],
  bookmarks: [
    "bookmarks_search",
    "bookmarks_add",
    "bookmarks_update",
    "bookmarks_move",
    "bookmarks_delete",
    "bookmarks_by_url",
    "bookmarks_export_html",
  ],
  credentials: ["byok_llm_has_key", "byok_llm_complete", "secret_set", "secret_delete"],
  whatsNew: ["whats_new_list", "whats_new_set_enabled"],
  update: ["update_install"],
  services: ["vexa_register_domain"],
  devmode: ["devmcp_set_settings", "devmcp_set_tab_shared", "devmcp_client_install"],
  testsPanel: ["orvane_projects_add", "orvane_config_get", "orvane_secret_set", "tests_history"],
  envsSave: ["orvane_envs_save"],
  replays: ["tests_run", "tests_pause", "tests_resume", "tests_step", "tests_stop", "tests_open_report"],
  collections: ["tests_collection_run", "tests_collection_stop", "tests_open_collection_report"],
  // The list itself takes no required argument, so its opener stands for it.
  runsList: ["devtools_test_run_open"],
  plugins: ["plugin_state", "plugin_pair_begin", "plugin_pair_complete", "plugin_revoke", "plugin_action"],
} satisfies Record<string, CommandName[]>;

export type Feature = keyof typeof features;
export type FeatureSet = Record<Feature, boolean>;

// Asks whether the core binds a command without running it: the call leaves
// out a required argument, so a bound command fails its argument decoding,
// and a missing one is refused by the access check.
export async function probe(name: CommandName): Promise<boolean> {
  if (requiredKeys(name).length === 0) throw new Error(`${name} takes no required argument and cannot be probed`);
  try {
    await invoke(name, {});
    return true;
  } catch (e) {
    return !isRefused(e, name);
  }
}

export async function probeFeatures(): Promise<FeatureSet> {
  const names = [...new Set(Object.values(features).flat())] as CommandName[];
  const answers = await Promise.all(names.map(async (n) => [n, await probe(n)] as const));
  const bound = new Map(answers);
  const out = {} as FeatureSet;
  for (const [feature, list] of Object.entries(features) as [Feature, CommandName[]][])
    out[feature] = list.every((n) => bound.get(n));
  return out;
}
