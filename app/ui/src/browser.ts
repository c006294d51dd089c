// The browser's tabs: the state of the strip plus the core commands that
// create, place, navigate, hide and close each tab's webview.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { call, errorText, on } from "./api";
import type { ProfileRequest } from "./records";
import * as T from "./state/tabs";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Commands of one tab run one after another, so a hide can never overtake
// the open that creates the webview.
const queues = new Map<string, Promise<unknown>>();
function queued<R>(tabId: string, run: () => Promise<R>): Promise<R> {
  const before = queues.get(tabId) ?? Promise.resolve();
  const next = before.catch(() => undefined).then(run);
  queues.set(tabId, next);
  const settle = () => {
    if (queues.get(tabId) === next) queues.delete(tabId);
  };
  next.then(settle, settle);
  return next;
}
const allQueued = () => Promise.allSettled([...queues.values()]);

let seq = 0;
const newTabId = () => `t${Date.now().toString(36)}${(++seq).toString(36)}`;

export function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
}

const sameRect = (a: Rect | null, b: Rect | null) =>
  !!a && !!b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;

// The page area's place in the window, kept current through resizes.
export function usePageRect(ref: RefObject<HTMLElement | null>): Rect | null {
  const [rect, setRect] = useState<Rect | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setRect((old) => (sameRect(old, rectOf(el)) ? old : rectOf(el)));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      ro.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [ref]);
  return rect;
}

export interface Browser {
  state: T.TabsState;
  active: T.Tab | undefined;
  newTab: (profile?: ProfileRequest, url?: string, id?: string) => string;
  closeTab: (id: string) => void;
  selectTab: (id: string) => void;
  moveTab: (from: number, to: number) => void;
  cycle: (delta: number) => void;
  navigate: (text: string, tabId?: string) => void;
  back: () => void;
  forward: () => void;
  reload: () => void;
  dismissError: (id: string) => void;
  toggleDevtools: () => void;
}

interface Options {
  enabled: boolean;
  rect: Rect | null;
  covered: boolean;
  // Another webview (a streaming surface) has the page area: the active tab steps aside.
  aside?: boolean;
  report: (message: string) => void;
}

export function useBrowser({ enabled, rect, covered, aside = false, report }: Options): Browser {
  const [state, setState] = useState<T.TabsState>(() => T.openTab(T.emptyTabs, newTabId(), { kind: "Default" }));
  const stateRef = useRef(state);
  stateRef.current = state;
  const rectRef = useRef(rect);
  rectRef.current = rect;
  const shown = useRef<string | null>(null);
  const active = T.activeTab(state);

  // Set below; the pop-up's close request runs the same close as the strip's button.
  const closeRef = useRef<(id: string) => void>(() => undefined);

  useEffect(() => {
    if (!enabled) return;
    const offs: (() => void)[] = [];
    let live = true;
    const keep = (p: Promise<() => void>) =>
      p.then(
        (fn) => (live ? offs.push(fn) : fn()),
        (e: unknown) => report(`Page loads cannot be followed: ${errorText(e)}`),
      );
    keep(
      on("browser:page-loaded", ({ payload }) => {
        if (payload && typeof payload.tab_id === "string") setState((s) => T.pageLoaded(s, payload.tab_id, payload.url));
      }),
    );
    keep(
      on("browser:uri-changed", ({ payload }) => {
        if (payload && typeof payload.tab_id === "string")
          setState((s) => T.uriChanged(s, payload.tab_id, payload.url, payload.in_page));
      }),
    );
    keep(
      on("browser:tab-opened", ({ payload }) => {
        if (!payload || typeof payload.tab_id !== "string") return;
        setState((s) => {
          const opener = s.tabs.find((t) => t.id === payload.opener_tab_id);
          return T.adoptTab(s, payload.tab_id, opener?.profile ?? { kind: "Default" }, opener?.id ?? "", payload.url);
        });
      }),
    );
    keep(
      on("browser:tab-close-requested", ({ payload }) => {
        if (payload && typeof payload.tab_id === "string") closeRef.current(payload.tab_id);
      }),
    );
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, [enabled, report]);

  // Show the active tab's webview over the page area; hide the one shown before.
  const target = enabled && !covered && !aside && active?.created ? active.id : null;
  useEffect(() => {
    if (!enabled) return;
    const before = shown.current;
    if (before && before !== target)
      queued(before, () => call("browser_tab_hide", { tabId: before })).catch((e: unknown) => report(errorText(e)));
    if (target && rect)
      queued(target, () => call("browser_tab_set_bounds", { tabId: target, ...rect })).catch((e: unknown) =>
        report(errorText(e)),
      );
    shown.current = target;
  }, [enabled, target, rect, report]);

  // A panel over the page: nothing of any tab may show through.
  useEffect(() => {
    if (!enabled || !covered) return;
    allQueued()
      .then(() => call("browser_tabs_hide_all"))
      .catch((e: unknown) => report(errorText(e)));
  }, [enabled, covered, report]);

  const coveredRef = useRef(covered);
  coveredRef.current = covered;

  // Loads `text` in `tab`: the first page creates the tab's webview.
  const load = useCallback(
    (tab: T.Tab, text: string) => {
      if (!enabled) return;
      const id = tab.id;
      setState((x) => T.startLoad(x, id));
      const fail = (e: unknown) => setState((x) => T.loadFailed(x, id, errorText(e)));
      if (tab.created) {
        queued(id, () => call("browser_tab_navigate", { tabId: id, url: text })).catch(fail);
        return;
      }
      const r = rectRef.current ?? { x: 0, y: 0, w: 1, h: 1 };
      queued(id, async () => {
        await call("browser_tab_open", { tabId: id, url: text, ...r, profile: tab.profile });
        // Opened behind another tab or under a panel: out of sight at once.
        if (stateRef.current.activeId !== id || coveredRef.current) await call("browser_tab_hide", { tabId: id });
      }).catch((e: unknown) => {
        // No webview came of it: the tab shows its start page again.
        setState((x) => ({ ...x, tabs: x.tabs.map((t) => (t.id === id ? { ...t, created: t.history.length > 0 } : t)) }));
        fail(e);
      });
    },
    [enabled],
  );

  const navigate = useCallback(
    (text: string, tabId?: string) => {
      const s = stateRef.current;
      const tab = s.tabs.find((t) => t.id === (tabId ?? s.activeId));
      if (tab) load(tab, text);
    },
    [load],
  );

  const newTab = useCallback(
    (profile: ProfileRequest = { kind: "Default" }, url?: string, id = newTabId()) => {
      const next = T.openTab(stateRef.current, id, profile, stateRef.current.activeId ?? undefined);
      stateRef.current = next;
      setState(next);
      if (url) load(next.tabs.find((t) => t.id === id)!, url);
      return id;
    },
    [load],
  );

  const closeTab = useCallback(
    (id: string) => {
      const tab = stateRef.current.tabs.find((t) => t.id === id);
      if (!tab) return;
      if (tab.created && enabled) {
        if (shown.current === id) shown.current = null;
        queued(id, () => call("browser_tab_close", { tabId: id })).catch((e: unknown) => report(errorText(e)));
      }
      setState((s) => {
        const next = T.closeTab(s, id);
        // The last tab closed: a fresh start page takes its place.
        return next.tabs.length ? next : T.openTab(next, newTabId(), { kind: "Default" });
      });
    },
    [enabled, report],
  );

  closeRef.current = closeTab;

  const step = useCallback(
    (delta: -1 | 1) => {
      const s = stateRef.current;
      if (!s.activeId) return;
      const { state: next, url } = T.traverse(s, s.activeId, delta);
      if (!url) return;
      const id = s.activeId;
      setState(next);
      queued(id, () => call("browser_tab_navigate", { tabId: id, url })).catch((e: unknown) =>
        setState((x) => T.loadFailed(x, id, errorText(e))),
      );
    },
    [],
  );

  const reload = useCallback(() => {
    const tab = T.activeTab(stateRef.current);
    if (!tab?.created) return;
    const id = tab.id;
    setState((x) => T.startLoad(x, id));
    queued(id, () => call("browser_tab_hard_reload", { tabId: id })).catch((e: unknown) =>
      setState((x) => T.loadFailed(x, id, errorText(e))),
    );
  }, []);

  const toggleDevtools = useCallback(() => {
    const tab = T.activeTab(stateRef.current);
    if (!tab?.created) return;
    queued(tab.id, () => call("browser_tab_toggle_devtools", { tabId: tab.id })).catch((e: unknown) =>
      report(errorText(e)),
    );
  }, [report]);

  return {
    state,
    active,
    newTab,
    closeTab,
    selectTab: useCallback((id: string) => setState((s) => T.selectTab(s, id)), []),
    moveTab: useCallback((from: number, to: number) => setState((s) => T.moveTab(s, from, to)), []),
    cycle: useCallback((delta: number) => setState((s) => T.cycleTab(s, delta)), []),
    navigate,
    back: useCallback(() => step(-1), [step]),
    forward: useCallback(() => step(1), [step]),
    reload,
    dismissError: useCallback((id: string) => setState((s) => T.clearError(s, id)), []),
    toggleDevtools,
  };
}
