// The tab strip as plain data: which tabs exist, in which order, which one
// shows, and each tab's own history. The core only reports finished loads, so
// back and forward walk this history and navigate to its entries.
import type { ProfileRequest } from "../records";

export interface Tab {
  id: string;
  profile: ProfileRequest;
  // The core has a webview for this tab (it gets one at its first navigation).
  created: boolean;
  // The page shown, "" while the tab shows the start page.
  url: string;
  loading: boolean;
  history: string[];
  index: number;
  // Set while a back/forward navigation runs: its load replaces no entry.
  traversing: boolean;
  error: string | null;
}

export interface TabsState {
  tabs: Tab[];
  activeId: string | null;
}

export const emptyTabs: TabsState = { tabs: [], activeId: null };

export function activeTab(s: TabsState): Tab | undefined {
  return s.tabs.find((t) => t.id === s.activeId);
}

function update(s: TabsState, id: string, f: (t: Tab) => Tab): TabsState {
  return { ...s, tabs: s.tabs.map((t) => (t.id === id ? f(t) : t)) };
}

export function openTab(s: TabsState, id: string, profile: ProfileRequest, after?: string): TabsState {
  const tab: Tab = {
    id,
    profile,
    created: false,
    url: "",
    loading: false,
    history: [],
    index: -1,
    traversing: false,
    error: null,
  };
  const at = after === undefined ? -1 : s.tabs.findIndex((t) => t.id === after);
  const tabs = at < 0 ? [...s.tabs, tab] : [...s.tabs.slice(0, at + 1), tab, ...s.tabs.slice(at + 1)];
  return { tabs, activeId: id };
}

// Closing the shown tab shows its right neighbour, or the left one at the end.
export function closeTab(s: TabsState, id: string): TabsState {
  const at = s.tabs.findIndex((t) => t.id === id);
  if (at < 0) return s;
  const tabs = s.tabs.filter((t) => t.id !== id);
  let activeId = s.activeId;
  if (activeId === id) activeId = tabs.length === 0 ? null : tabs[Math.min(at, tabs.length - 1)].id;
  return { tabs, activeId };
}

export function selectTab(s: TabsState, id: string): TabsState {
  return s.tabs.some((t) => t.id === id) ? { ...s, activeId: id } : s;
}

// Moves the tab at `from` so that it ends up at index `to`.
export function moveTab(s: TabsState, from: number, to: number): TabsState {
  if (from < 0 || from >= s.tabs.length || from === to) return s;
  const tabs = [...s.tabs];
  const [tab] = tabs.splice(from, 1);
  tabs.splice(Math.max(0, Math.min(to, tabs.length)), 0, tab);
  return { ...s, tabs };
}

// The shown tab `delta` places to the right (negative: left), wrapping.
export function cycleTab(s: TabsState, delta: number): TabsState {
  const n = s.tabs.length;
  const at = s.tabs.findIndex((t) => t.id === s.activeId);
  if (n === 0 || at < 0) return s;
  return { ...s, activeId: s.tabs[(((at + delta) % n) + n) % n].id };
}

// The user asked for a page: the tab now has a webview and loads.
export function startLoad(s: TabsState, id: string): TabsState {
  return update(s, id, (t) => ({ ...t, created: true, loading: true, traversing: false, error: null }));
}

export function loadFailed(s: TabsState, id: string, error: string): TabsState {
  return update(s, id, (t) => ({ ...t, loading: false, traversing: false, error }));
}

export function clearError(s: TabsState, id: string): TabsState {
  return update(s, id, (t) => ({ ...t, error: null }));
}

// "browser:page-loaded": a new entry, unless the load is a traversal or a
// reload of the current entry (a traversal that was redirected replaces it).
export function pageLoaded(s: TabsState, id: string, url: string): TabsState {
  return update(s, id, (t) => {
    let { history, index } = t;
    if (t.traversing && index >= 0) {
      history = history.map((h, i) => (i === index ? url : h));
    } else if (index < 0 || history[index] !== url) {
      history = [...history.slice(0, index + 1), url];
      index = history.length - 1;
    }
    return { ...t, url, history, index, loading: false, traversing: false, error: null };
  });
}

// "browser:uri-changed": the address follows the engine's. A change inside the page
// (pushState, a fragment) is a history entry of its own, and landing on a neighbouring
// entry (the page's history.back()) steps there instead of cutting the forward entries.
export function uriChanged(s: TabsState, id: string, url: string, inPage: boolean): TabsState {
  return update(s, id, (t) => {
    if (!url || t.url === url) return t;
    if (!inPage) return { ...t, url };
    let { history, index } = t;
    if (index > 0 && history[index - 1] === url) index -= 1;
    else if (index >= 0 && index + 1 < history.length && history[index + 1] === url) index += 1;
    else if (history[index] !== url) {
      history = [...history.slice(0, index + 1), url];
      index = history.length - 1;
    }
    return { ...t, url, history, index };
  });
}

// A pop-up the core opened as a tab: it has its webview already and shows next to its opener.
export function adoptTab(s: TabsState, id: string, profile: ProfileRequest, after: string, url: string): TabsState {
  if (s.tabs.some((t) => t.id === id)) return s;
  return update(openTab(s, id, profile, after), id, (t) => ({ ...t, created: true, loading: true, url }));
}

export const canGoBack = (t: Tab | undefined): boolean => !!t && t.index > 0;
export const canGoForward = (t: Tab | undefined): boolean => !!t && t.index >= 0 && t.index < t.history.length - 1;

// Steps the history; answers the URL to navigate to, or null when there is none.
export function traverse(s: TabsState, id: string, delta: -1 | 1): { state: TabsState; url: string | null } {
  const t = s.tabs.find((x) => x.id === id);
  if (!t || (delta < 0 ? !canGoBack(t) : !canGoForward(t))) return { state: s, url: null };
  const index = t.index + delta;
  const url = t.history[index];
  return {
    state: update(s, id, (x) => ({ ...x, index, url, loading: true, traversing: true, error: null })),
    url,
  };
}

export const isPrivate = (p: ProfileRequest): boolean => p.kind === "Ephemeral";

export function profileLabel(p: ProfileRequest): string {
  if (p.kind === "Default") return "Default";
  if (p.kind === "Ephemeral") return "Private";
  return p.label?.trim() || p.id;
}

// What the tab strip shows for a page (the core reports no titles): its host
// and path, or the whole URL when it has no host.
export function tabTitle(t: Tab): string {
  if (!t.url) return "New tab";
  try {
    const u = new URL(t.url);
    if (u.hostname) {
      const host = u.hostname.replace(/^www\./, "") + (u.port ? `:${u.port}` : "");
      const path = u.pathname.replace(/\/+$/, "");
      return path ? `${host}${path}` : host;
    }
  } catch {
    // not a URL the parser knows
  }
  return t.url;
}
