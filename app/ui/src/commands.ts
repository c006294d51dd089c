// The one list of command signatures the interface may call: each command's
// argument keys with their JSON kinds, and its reply type. The types of
// `call` (api.ts) are derived from it, and a unit test holds it against the
// core's own list.
import type {
  Bookmark,
  BookmarkNode,
  BookmarkPatch,
  BrowserProfileDeleted,
  BrowserProfileInfo,
  ClearSiteDataResult,
  DialogOptions,
  ImportReport,
  ImportSource,
  NewBookmark,
  ProfileRequest,
  ResourcesSnapshot,
  SiteDataKind,
  UpdateStatus,
  WhatsNew,
} from "./records";
import type { ClientChange, ClientId, ClientTarget, DevMcpStatus, DevSettings } from "./state/devmode";

export type ArgKind = "text" | "flag" | "u64" | "u32" | "i64" | "f64" | "json" | "texts" | "record" | "records";

export interface ArgSpec<T = unknown, Optional extends boolean = boolean> {
  kind: ArgKind;
  optional: Optional;
  record?: string;
  // Carries the TypeScript type only.
  readonly type?: T;
}

const spec =
  <T>(kind: ArgKind) =>
  (): ArgSpec<T, false> => ({ kind, optional: false });
const text = spec<string>("text");
const flag = spec<boolean>("flag");
const u64 = spec<number>("u64");
const u32 = spec<number>("u32");
const i64 = spec<number>("i64");
const f64 = spec<number>("f64");
const json = spec<unknown>("json");
const texts = spec<string[]>("texts");
const record = <T>(name: string): ArgSpec<T, false> => ({ kind: "record", optional: false, record: name });
const records = <T>(name: string): ArgSpec<T[], false> => ({ kind: "records", optional: false, record: name });
const opt = <T>(a: ArgSpec<T, false>): ArgSpec<T, true> => ({ ...a, optional: true });

export interface Signature<A extends Record<string, ArgSpec> = Record<string, ArgSpec>, R = unknown> {
  args: A;
  readonly result?: R;
}

const sig = <R = unknown>() => <A extends Record<string, ArgSpec>>(args: A): Signature<A, R> => ({ args });
const none = {};
const bounds = () => ({ x: f64(), y: f64(), w: f64(), h: f64() });

// Application commands, in the order of the core's table.
export const appCommands = {
  agent_send_text: sig<null>()({
    content: text(),
    mode: text(),
    agentId: text(),
    language: opt(text()),
    refreshManifests: opt(flag()),
    demoMode: opt(flag()),
  }),
  agent_send_design_delta: sig<null>()({
    componentType: text(),
    delta: record<unknown>("ComponentConfigDelta"),
    language: opt(text()),
    demoMode: opt(flag()),
  }),
  agent_get_models: sig<unknown[]>()(none),
  agent_set_model: sig<null>()({ agentId: text(), model: text() }),
  vexa_register_domain: sig<boolean>()({ domain: text() }),
  vexa_list_services: sig<unknown[]>()(none),
  vexa_services: sig<unknown>()(none),
  bookmarks_export_html: sig<number>()({ path: text() }),
  bookmarks_import: sig<ImportReport>()({ source: opt(text()), htmlPath: opt(text()) }),
  bookmarks_import_sources: sig<ImportSource[]>()(none),
  bookmarks_delete: sig<string[]>()({ id: text() }),
  bookmarks_move: sig<Bookmark>()({ id: text(), parentId: text(), index: opt(u64()) }),
  bookmarks_update: sig<Bookmark>()({ id: text(), patch: record<BookmarkPatch>("BookmarkPatch") }),
  bookmarks_add: sig<Bookmark>()({ input: record<NewBookmark>("NewBookmark") }),
  bookmarks_by_url: sig<Bookmark[]>()({ url: text() }),
  bookmarks_is_bookmarked: sig<boolean>()({ url: text() }),
  bookmarks_search: sig<Bookmark[]>()({ query: text(), limit: opt(u64()) }),
  bookmarks_list: sig<Bookmark[]>()({ sinceUpdatedAt: opt(i64()) }),
  bookmarks_tree: sig<BookmarkNode[]>()(none),
  plugin_set_option: sig<null>()({ pluginId: text(), key: text(), value: json() }),
  plugin_audit: sig<unknown[]>()({ pluginId: text(), limit: opt(u32()) }),
  plugin_launch: sig<null>()({ pluginId: text() }),
  plugin_action: sig<unknown>()({ pluginId: text(), action: text(), params: opt(json()) }),
  plugin_state: sig<unknown>()({ pluginId: text() }),
  plugin_revoke: sig<null>()({ pluginId: text() }),
  plugin_pair_complete: sig<unknown>()({ pluginId: text(), pairingId: text(), code: text(), scopes: texts() }),
  plugin_pair_begin: sig<unknown>()({ pluginId: text(), scopes: opt(texts()) }),
  plugins_list: sig<unknown[]>()(none),
  resources_unwatch: sig<boolean>()(none),
  resources_watch: sig<number>()({ intervalMs: u64() }),
  resources_snapshot: sig<ResourcesSnapshot>()(none),
  tests_history_recent: sig<unknown>()({ env: opt(text()), projectRoot: opt(text()), perTest: opt(u64()) }),
  tests_history: sig<unknown[]>()({ id: text(), env: opt(text()), projectRoot: opt(text()), limit: opt(u64()) }),
  tests_open_collection_report: sig<null>()({ reportId: text(), reveal: opt(flag()) }),
  tests_collection_stop: sig<null>()({ collectionRunId: text() }),
  tests_collection_run: sig<unknown>()({
    projectRoot: text(),
    collectionId: text(),
    env: opt(text()),
    record: opt(text()),
    slowMoMs: opt(u64()),
  }),
  orvane_envs_save: sig<unknown>()({ projectRoot: text(), envs: records<unknown>("EnvEdit"), defaultEnv: opt(text()) }),
  orvane_secret_clear: sig<null>()({ projectRoot: text(), credential: text(), field: text() }),
  orvane_secret_set: sig<null>()({ projectRoot: text(), credential: text(), field: text(), value: text() }),
  orvane_config_get: sig<unknown>()({ projectRoot: text() }),
  orvane_projects_remove: sig<null>()({ root: text() }),
  orvane_projects_add: sig<null>()({ root: text() }),
  orvane_projects_list: sig<unknown[]>()(none),
  tests_open_report: sig<null>()({ runId: text(), reveal: opt(flag()), video: opt(flag()) }),
  tests_stop: sig<null>()({ runId: text() }),
  tests_step: sig<null>()({ runId: text() }),
  tests_resume: sig<null>()({ runId: text() }),
  tests_pause: sig<null>()({ runId: text() }),
  tests_run: sig<unknown>()({
    id: text(),
    env: opt(text()),
    record: opt(text()),
    slowMoMs: opt(u64()),
    stepMode: opt(flag()),
    projectRoot: opt(text()),
    tabId: opt(text()),
  }),
  tests_get: sig<unknown>()({ id: text(), projectRoot: opt(text()) }),
  tests_list: sig<unknown[]>()({ projectRoot: opt(text()), ticket: opt(text()) }),
  devtools_test_run_open: sig<null>()({ id: text(), reveal: opt(flag()) }),
  devtools_test_runs_list: sig<unknown[]>()({ limit: opt(u64()) }),
  devtools_perf_history: sig<unknown[]>()({ url: text(), limit: opt(u64()) }),
  devtools_perf_list: sig<unknown>()({ tabId: text(), sinceSeq: opt(u64()) }),
  devtools_activity_clear: sig<null>()({ tabId: text(), what: text() }),
  devtools_navigations_list: sig<unknown[]>()({ tabId: text(), sinceSeq: opt(u64()) }),
  devtools_console_list: sig<unknown>()({ tabId: text(), sinceSeq: opt(u64()), limit: opt(u64()) }),
  devtools_network_list: sig<unknown>()({ tabId: text(), sinceSeq: opt(u64()), limit: opt(u64()) }),
  devtools_watch: sig<null>()({ tabId: text(), on: flag() }),
  devtools_errors_mark_seen: sig<null>()({ tabId: text() }),
  devtools_errors_summary: sig<unknown>()(none),
  devtools_errors_clear: sig<null>()({ tabId: text() }),
  devtools_errors_list: sig<unknown>()({ tabId: text(), sinceSeq: opt(u64()) }),
  devmcp_client_uninstall: sig<ClientChange>()({ target: record<ClientId>("ClientId") }),
  devmcp_client_install: sig<ClientChange>()({ target: record<ClientId>("ClientId") }),
  devmcp_client_targets: sig<ClientTarget[]>()(none),
  devmcp_status: sig<DevMcpStatus>()(none),
  devmcp_disconnect: sig<null>()(none),
  devmcp_set_tab_shared: sig<null>()({ tabId: text(), shared: flag() }),
  devmcp_set_settings: sig<DevMcpStatus>()({ settings: record<DevSettings>("Settings") }),
  devmcp_get_settings: sig<DevSettings>()(none),
  agent_browser_reset: sig<null>()({ chatId: text() }),
  agent_browser_stop: sig<boolean>()({ chatId: text() }),
  agent_browser_turn: sig<unknown>()({ chatId: text(), tabId: opt(text()), text: text(), model: opt(text()) }),
  playback_owner: sig<unknown>()(none),
  playback_release: sig<null>()({ surface: record<unknown>("Surface") }),
  playback_yielded: sig<null>()({ surface: record<unknown>("Surface"), generation: u64() }),
  playback_claim: sig<unknown>()({ surface: record<unknown>("Surface") }),
  pip_set_aspect: sig<null>()({ ratio: f64() }),
  pip_handoff_put: sig<null>()({ snapshot: json() }),
  pip_handoff_take: sig<unknown>()(none),
  pip_is_open: sig<boolean>()(none),
  pip_close: sig<null>()(none),
  pip_open: sig<null>()({ snapshot: opt(json()) }),
  video_embed_providers: sig<unknown[]>()(none),
  video_embed_base: sig<string>()(none),
  whats_new_set_enabled: sig<null>()({ enabled: flag() }),
  whats_new_get_enabled: sig<boolean>()(none),
  whats_new_dismiss: sig<null>()(none),
  whats_new_list: sig<WhatsNew>()({ limit: u32() }),
  whats_new_pending: sig<WhatsNew | null>()(none),
  update_install: sig<null>()({ expectedVersion: text() }),
  update_check: sig<UpdateStatus>()(none),
  byok_llm_has_key: sig<boolean>()({ provider: text() }),
  byok_llm_complete: sig<unknown>()({ provider: text(), body: json() }),
  secret_delete: sig<null>()({ scope: text(), key: text() }),
  secret_set: sig<null>()({ scope: text(), key: text(), value: text() }),
  gateway_sign: sig<string>()(none),
  media_local_state: sig<null>()({ state: record<unknown>("LocalMediaState") }),
  streaming_media_mini_exit: sig<null>()({ serviceId: text() }),
  streaming_media_mini_enter: sig<string>()({ serviceId: text(), ...bounds() }),
  streaming_media_control: sig<null>()({ serviceId: text(), action: record<unknown>("MediaAction"), value: opt(f64()) }),
  streaming_media_current: sig<unknown>()(none),
  streaming_media_report: sig<null>()({ report: json() }),
  streaming_app_open: sig<null>()({ serviceId: text() }),
  streaming_app_mount: sig<string>()({ serviceId: text(), ...bounds() }),
  browser_session_probe: sig<unknown>()({ domains: texts() }),
  browser_tab_hard_reload: sig<null>()({ tabId: text() }),
  browser_tab_clear_site_data: sig<ClearSiteDataResult>()({
    tabId: text(),
    kinds: opt(records<SiteDataKind>("SiteDataKind")),
    reload: opt(flag()),
  }),
  browser_profile_delete: sig<BrowserProfileDeleted>()({ id: text() }),
  browser_profiles_list: sig<BrowserProfileInfo[]>()(none),
  browser_tab_toggle_devtools: sig<null>()({ tabId: text() }),
  browser_tab_close: sig<null>()({ tabId: text() }),
  browser_tab_navigate: sig<null>()({ tabId: text(), url: text() }),
  browser_tab_set_bounds: sig<null>()({ tabId: text(), ...bounds() }),
  browser_tabs_hide_all: sig<null>()(none),
  browser_tab_hide: sig<null>()({ tabId: text() }),
  browser_tab_open: sig<null>()({
    tabId: text(),
    url: opt(text()),
    ...bounds(),
    profile: opt(record<ProfileRequest>("ProfileRequest")),
  }),
  vitrin_shareable: sig<boolean>()({ url: text() }),
  vitrin_refract: sig<unknown>()({ url: text(), html: text() }),
  fetch_url: sig<string>()({ url: text(), language: opt(text()) }),
  // "value" is sent by the interface and ignored by the core.
  ping: sig<string>()({ value: opt(json()) }),
};

// Commands the framework answers itself.
export const frameworkCommands = {
  "plugin:dialog|open": sig<string | string[] | null>()({ options: opt(record<DialogOptions>("DialogOptions")) }),
  "plugin:dialog|save": sig<string | null>()({ options: opt(record<DialogOptions>("DialogOptions")) }),
  "plugin:opener|open_url": sig<null>()({ url: text(), with: opt(text()) }),
  "plugin:opener|open_path": sig<null>()({ path: text(), with: opt(text()) }),
  "plugin:opener|reveal_item_in_dir": sig<null>()({ path: text() }),
  "plugin:event|listen": sig<number>()({ event: text() }),
  "plugin:event|unlisten": sig<null>()({ event: text() }),
  "plugin:event|emit": sig<null>()({ event: text(), payload: opt(json()) }),
  "plugin:event|emit_to": sig<null>()({ target: text(), event: text(), payload: opt(json()) }),
  "plugin:resources|close": sig<null>()({ rid: opt(u64()) }),
};

export const commands = { ...appCommands, ...frameworkCommands };

export type Commands = typeof commands;
export type CommandName = keyof Commands;

type ArgsSpecOf<N extends CommandName> = Commands[N]["args"];
type TypeOf<S> = S extends ArgSpec<infer T, boolean> ? T : never;
type RequiredKeys<A> = { [K in keyof A]: A[K] extends ArgSpec<unknown, false> ? K : never }[keyof A];
type OptionalKeys<A> = Exclude<keyof A, RequiredKeys<A>>;
type Flatten<T> = { [K in keyof T]: T[K] };

export type ArgsOf<N extends CommandName> = Flatten<
  { [K in RequiredKeys<ArgsSpecOf<N>>]: TypeOf<ArgsSpecOf<N>[K]> } & {
    [K in OptionalKeys<ArgsSpecOf<N>>]?: TypeOf<ArgsSpecOf<N>[K]> | null;
  }
>;
export type ResultOf<N extends CommandName> = Commands[N] extends Signature<Record<string, ArgSpec>, infer R> ? R : never;

// The argument list of `call`: the object may be left out when no key is required.
export type CallArgs<N extends CommandName> = [RequiredKeys<ArgsSpecOf<N>>] extends [never]
  ? [args?: ArgsOf<N>]
  : [args: ArgsOf<N>];

export function requiredKeys(name: CommandName): string[] {
  const args: Record<string, ArgSpec> = commands[name].args;
  return Object.keys(args).filter((k) => !args[k].optional);
}
