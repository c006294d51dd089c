// The records the core sends and accepts, in their JSON form.
import type { AgentActivity, ClientEvent, DevMcpStatus, OpenTabRequest, TabShared } from "./state/devmode";
import type { ActivityEvent, DevtoolsShow, ErrorsEvent } from "./state/drawer";

export type ProfileRequest = { kind: "Default" } | { kind: "Ephemeral" } | { kind: "Project"; id: string; label?: string | null };

export type BookmarkKind = "bookmark" | "folder";

export interface Bookmark {
  id: string;
  parentId: string | null;
  kind: BookmarkKind;
  title: string;
  url: string | null;
  position: number;
  createdAt: number;
  updatedAt: number;
  deletedAt: number | null;
  source: string;
  faviconUrl: string | null;
}

export interface BookmarkNode extends Bookmark {
  children: BookmarkNode[];
}

export interface NewBookmark {
  kind?: BookmarkKind;
  title: string;
  url?: string | null;
  parentId?: string | null;
  index?: number | null;
  faviconUrl?: string | null;
}

export interface BookmarkPatch {
  title?: string | null;
  url?: string | null;
  faviconUrl?: string | null;
  parentId?: string | null;
  index?: number | null;
}

export interface ImportReport {
  added: number;
  skippedDuplicates: number;
  skippedUnsupported: number;
  folders: number;
  folderId: string | null;
}

export interface ImportSource {
  id: string;
  browser: string;
  profile: string | null;
  label: string;
  countEstimate: number | null;
  available: boolean;
  reason?: "empty" | "needs_full_disk_access" | "unreadable";
}

export interface BookmarksChanged {
  reason: "add" | "update" | "move" | "delete" | "import";
  ids: string[];
}

export interface PageLoaded {
  tab_id: string;
  url: string;
}

// The view's address changed; in_page: without a load (pushState, a fragment).
export interface UriChanged {
  tab_id: string;
  url: string;
  in_page: boolean;
}

// A page opened a pop-up: the core made it a tab beside its opener.
export interface TabOpened {
  tab_id: string;
  opener_tab_id: string;
  url: string;
}

export interface TabCloseRequested {
  tab_id: string;
}

// A browser shortcut pressed while a page had the keyboard.
export interface ShortcutPressed {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export interface DownloadStarted {
  id: string;
  tab_id: string;
  url: string;
  name: string;
  path: string;
}

export interface DownloadProgressed {
  id: string;
  received: number;
  total: number | null;
}

export interface DownloadFinished {
  id: string;
  path: string;
  received: number;
}

export interface DownloadFailed {
  id: string;
  tab_id: string;
  reason: string;
}

export type SiteDataKind = "cookies" | "localStorage" | "sessionStorage" | "indexedDB" | "cache" | "serviceWorkers" | "all";

export interface ClearSiteDataResult {
  host: string;
  cleared: string[];
  kinds: SiteDataKind[];
  reloaded: boolean;
}

export interface BrowserProfileInfo {
  id: string;
  label: string;
  createdAt: number;
  uuid: string;
  inUse: boolean;
  openTabs: string[];
  sizeBytes?: number;
}

export interface BrowserProfileDeleted {
  id: string;
  removedStore: boolean;
  removalPendingRestart: boolean;
  wiped: boolean;
  warning?: string;
}

export interface TabUsage {
  label: string;
  tabId: string | null;
  kind: "main" | "browser" | "streaming" | "app-window" | "pip" | "other";
  pid: number | null;
  sharedWith: string[];
  footprintBytes: number | null;
  cpuPercent: number | null;
}

export interface ProcessUsage {
  pid: number;
  kind: "ui" | "webcontent" | "networking" | "gpu" | "other";
  name: string;
  footprintBytes: number;
  residentBytes: number;
  cpuPercent: number | null;
  webviews: string[];
}

export interface ResourcesSnapshot {
  ts: number;
  totals: { footprintBytes: number; cpuPercent: number | null };
  processes: ProcessUsage[];
  tabs: TabUsage[];
  platformSupported: boolean;
  notes: string[];
}

export interface AvailableUpdate {
  version: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateStatus {
  current_version: string;
  state: "up_to_date" | "available" | "unsupported" | "error";
  available: AvailableUpdate | null;
  detail: string | null;
  requires_privileges: boolean;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

export interface ReleaseSection {
  title: string;
  items: string[];
}

export interface ReleaseEntry {
  version: string;
  date: string | null;
  sections: ReleaseSection[];
}

export interface WhatsNew {
  currentVersion: string;
  previousVersion: string | null;
  entries: ReleaseEntry[];
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

// The events the main window listens to, with their payloads.
export interface EventPayloads {
  "bookmarks:changed": BookmarksChanged;
  "browser:page-loaded": PageLoaded;
  "browser:uri-changed": UriChanged;
  "browser:tab-opened": TabOpened;
  "browser:tab-close-requested": TabCloseRequested;
  "browser:shortcut": ShortcutPressed;
  "download:started": DownloadStarted;
  "download:progress": DownloadProgressed;
  "download:finished": DownloadFinished;
  "download:failed": DownloadFailed;
  "resources:update": ResourcesSnapshot;
  "update://progress": DownloadProgress;
  "streaming:nowplaying": unknown;
  "media:source-started": MediaSourceStarted;
  "playback:yield": YieldRequest;
  "playback:granted": GrantNotice;
  "pip:closed": null;
  // Developer mode.
  "devmcp:status": DevMcpStatus;
  "devmcp:client": ClientEvent;
  "devmcp:tab-shared": TabShared;
  "devmcp:activity": AgentActivity;
  "devmcp:open-tab-request": OpenTabRequest;
  "devmcp:devtools-show": DevtoolsShow;
  "devtools:activity": ActivityEvent;
  "devtools:errors": ErrorsEvent;
  "tests:open": import("./state/testsPanel").TestOpen;
  "tests:progress": import("./state/testsPanel").TestProgress;
  "tests:finished": import("./state/testsPanel").TestFinished;
  "tests:collection": import("./state/testsPanel").CollectionRun;
  "plugin:presence": import("./state/plugins").PluginPresence;
  "plugin:state": import("./state/plugins").PluginStateEvent;
  "plugin:queue": import("./state/plugins").PluginQueueEvent;
}

// Streaming and the interface's own player.
export interface MediaSourceStarted {
  source: string;
  serviceId?: string;
  tabId?: string | null;
}
export type PlaybackSurface = "main" | "pip";
export interface YieldRequest {
  to: PlaybackSurface;
  generation: number;
}
export interface GrantNotice {
  owner: PlaybackSurface;
}
