// Sharing tabs with AI agents: the state the tab strip and the address bar
// read, fed by the core's events, and the two controls that change it.
import { createContext, useCallback, useContext, useEffect, useState, type SVGProps } from "react";
import { call, errorText } from "../api";
import type { Browser } from "../browser";
import { useEvent } from "../media";
import {
  actingMs,
  applyActivity,
  applyTabShared,
  expireActivity,
  openTabUrl,
  type Acting,
} from "../state/devmode";

export interface Sharing {
  // Developer mode is there and on: sharing controls show.
  on: boolean;
  shared: ReadonlySet<string>;
  acting: ReadonlyMap<string, Acting>;
  setShared: (tabId: string, shared: boolean) => void;
}

const none: Sharing = { on: false, shared: new Set(), acting: new Map(), setShared: () => undefined };
export const SharingContext = createContext<Sharing>(none);

export function useSharing(enabled: boolean, browser: Browser, report: (m: string) => void): Sharing {
  const [devOn, setDevOn] = useState(false);
  const [shared, setSharedSet] = useState<ReadonlySet<string>>(new Set());
  const [acting, setActing] = useState<Map<string, Acting>>(new Map());

  useEffect(() => {
    if (!enabled) return;
    call("devmcp_status").then(
      (st) => {
        setDevOn(st.settings.enabled);
        setSharedSet(new Set(st.sharedTabs));
      },
      (e: unknown) => report(`Developer mode is not available: ${errorText(e)}`),
    );
  }, [enabled, report]);

  useEvent("devmcp:status", (st) => {
    if (!enabled) return;
    setDevOn(st.settings.enabled);
    setSharedSet(new Set(st.sharedTabs));
  });
  useEvent("devmcp:tab-shared", (e) => enabled && setSharedSet((s) => applyTabShared(s, e)));
  useEvent("devmcp:activity", (e) => enabled && setActing((a) => applyActivity(a, e, Date.now())));
  // An agent asked for a tab: it opens under exactly the id the core waits for.
  useEvent("devmcp:open-tab-request", (r) => {
    if (!enabled || browser.state.tabs.some((t) => t.id === r.tabId)) return;
    browser.newTab({ kind: "Default" }, openTabUrl(r), r.tabId);
  });

  // Marks go once their time is up.
  useEffect(() => {
    if (acting.size === 0) return;
    const next = Math.min(...[...acting.values()].map((a) => a.until)) - Date.now();
    const timer = setTimeout(() => setActing((a) => expireActivity(a, Date.now())), Math.max(50, Math.min(next, actingMs)));
    return () => clearTimeout(timer);
  }, [acting]);

  const setShared = useCallback(
    (tabId: string, on: boolean) => {
      call("devmcp_set_tab_shared", { tabId, shared: on }).catch((e: unknown) =>
        report(`Could not ${on ? "share" : "stop sharing"} the tab: ${errorText(e)}`),
      );
    },
    [report],
  );

  return { on: enabled && devOn, shared, acting, setShared };
}

const ShareIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false" {...p}>
    <rect x="5" y="8" width="14" height="11" rx="3" />
    <path d="M12 8V4.5M9.5 13h.01M14.5 13h.01M9.5 16.5h5" />
  </svg>
);

// The marks of one tab in the strip, and its share switch while developer mode is on.
export function TabMarks({ tabId, title }: { tabId: string; title: string }) {
  const s = useContext(SharingContext);
  const shared = s.shared.has(tabId);
  const acting = s.acting.get(tabId);
  return (
    <>
      {acting && (
        <span
          className={`tab-acting${acting.ok ? "" : " is-bad"}`}
          role="img"
          aria-label={`An agent is working here: ${acting.tool}`}
          title={`An agent is working here: ${acting.tool}`}
          data-testid="tab-acting"
        />
      )}
      {(shared || s.on) && (
        <button
          className={`tab-close tab-share${shared ? " is-shared" : ""}`}
          aria-label={shared ? `Stop sharing ${title} with AI` : `Share ${title} with AI`}
          aria-pressed={shared}
          title={shared ? "Shared with AI agents: click to stop sharing" : "Share this tab with AI agents"}
          data-testid="tab-share"
          onClick={(e) => {
            e.stopPropagation();
            s.setShared(tabId, !shared);
          }}
        >
          <ShareIcon width="13" height="13" />
        </button>
      )}
    </>
  );
}

// The address bar's share switch for the shown tab.
export function ShareButton({ tabId }: { tabId?: string }) {
  const s = useContext(SharingContext);
  if (!tabId || (!s.on && !s.shared.has(tabId))) return null;
  const shared = s.shared.has(tabId);
  return (
    <button
      type="button"
      className={`icon-button address-share${shared ? " is-shared" : ""}`}
      aria-label={shared ? "Stop sharing this tab with AI" : "Share this tab with AI"}
      aria-pressed={shared}
      title={shared ? "Shared with AI agents: click to stop sharing" : "Share this tab with AI agents"}
      data-testid="address-share"
      onClick={() => s.setShared(tabId, !shared)}
    >
      <ShareIcon />
      {shared && <span className="address-share-label">Shared with AI</span>}
    </button>
  );
}
