import { useCallback, useEffect, useRef, useState } from "react";
import { on } from "../api";
import type { Browser } from "../browser";
import type { DrawerView } from "./Drawer";

const views: DrawerView[] = ["network", "console", "errors", "performance"];

// Whether the drawer is open and at which view; the toolbar, Ctrl+Shift+J
// and an agent's "show DevTools" request change it.
export function useDrawer(enabled: boolean, browser: Browser) {
  const [open, setOpen] = useState(false);
  const [view, setView] = useState<DrawerView>("network");
  const [request, setRequest] = useState<string | null>(null);
  const toggle = useCallback(() => setOpen((o) => enabled && !o), [enabled]);
  const browserRef = useRef(browser);
  browserRef.current = browser;

  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && e.key.toLowerCase() === "j") {
        e.preventDefault();
        setOpen((o) => !o);
      }
    };
    window.addEventListener("keydown", onKey);
    let off: (() => void) | undefined;
    let live = true;
    on("devmcp:devtools-show", ({ payload }) => {
      if (!payload) return;
      if (payload.close) return setOpen(false);
      if (browserRef.current.state.tabs.some((t) => t.id === payload.tabId)) browserRef.current.selectTab(payload.tabId);
      const v = views.find((x) => x === payload.view) ?? (payload.requestId ? "network" : undefined);
      if (v) setView(v);
      setRequest(payload.requestId ?? null);
      setOpen(true);
    }).then(
      (fn) => (live ? (off = fn) : fn()),
      () => undefined,
    );
    return () => {
      window.removeEventListener("keydown", onKey);
      live = false;
      off?.();
    };
  }, [enabled]);

  const active = browser.active;
  const tabId = active?.created && active.url ? active.id : undefined;
  return { open: enabled && open, view, setView, request, toggle, close: () => setOpen(false), tabId };
}
