import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, errorText, on, probeFeatures, type FeatureSet } from "./api";
import { usePageRect, useBrowser } from "./browser";
import { BookmarksBar } from "./components/BookmarksBar";
import { BookmarksPanel } from "./components/BookmarksPanel";
import { MediaButtons } from "./components/MediaButtons";
import { StreamingPanel } from "./components/StreamingPanel";
import { ChatPanel } from "./chat/ChatPanel";
import { IconButton } from "./components/IconButton";
import { Sparkle } from "./components/icons";
import { Downloads, useDownloads } from "./components/Downloads";
import { Notices, useNotices } from "./components/Notices";
import { Settings, type SectionId } from "./components/Settings";
import { StartPage } from "./components/StartPage";
import { TabStrip } from "./components/TabStrip";
import { Toolbar } from "./components/Toolbar";
import { WhatsNewBanner } from "./components/WhatsNew";
import { useBookmarks } from "./useBookmarks";
import { useNowPlaying, useStreaming } from "./media";
import { shortcutAction, type Action } from "./state/shortcuts";
import type { ProfileRequest } from "./records";
import { SharingContext, useSharing } from "./devmode/TabSharing";
import { Drawer } from "./drawer/Drawer";
import { DrawerButton } from "./drawer/DrawerButton";
import { useDrawer } from "./drawer/useDrawer";
import { TestsPanel } from "./tests-panel/TestsPanel";
import { TestsButton } from "./tests-panel/TestsButton";
import { useTestRuns } from "./tests-panel/useTestRuns";

const noFeatures: FeatureSet = {
  tabs: false,
  devtools: false,
  siteData: false,
  resources: false,
  bookmarks: false,
  credentials: false,
  whatsNew: false,
  update: false,
  services: false,
  devmode: false,
  testsPanel: false,
  envsSave: false,
  replays: false,
  collections: false,
  runsList: false,
  plugins: false,
};

export function App() {
  const [features, setFeatures] = useState<FeatureSet | null>(null);
  const [core, setCore] = useState<string>("connecting…");
  const notices = useNotices();
  const report = notices.push;
  const downloads = useDownloads(report);

  useEffect(() => {
    call("ping", { value: 1 }).then(
      (answer) => setCore(String(answer)),
      (e: unknown) => setCore(errorText(e)),
    );
    probeFeatures().then(setFeatures, (e: unknown) => {
      setFeatures(noFeatures);
      report(`Could not ask the core what it offers: ${errorText(e)}`);
    });
  }, [report]);

  const f = features ?? noFeatures;
  const [panel, setPanel] = useState<"bookmarks" | "streaming" | "tests" | "chat" | null>(null);
  const [settings, setSettings] = useState<SectionId | null>(null);
  // Popovers over the page area; while any is open the tab webview is hidden.
  const [covers, setCovers] = useState(0);
  const cover = useCallback((on: boolean) => setCovers((n) => Math.max(0, n + (on ? 1 : -1))), []);

  const pageRef = useRef<HTMLDivElement>(null);
  const rect = usePageRect(pageRef);
  const [stack, setStack] = useState("");
  const streaming = useStreaming(rect, settings !== null || covers > 0, stack);
  const nowPlaying = useNowPlaying();
  const browser = useBrowser({ enabled: f.tabs, rect, covered: settings !== null || covers > 0, aside: streaming.shown, report });
  const bookmarks = useBookmarks(f.bookmarks, report);
  const sharing = useSharing(f.devmode, browser, report);
  const drawer = useDrawer(f.devmode, browser);
  const showTests = useCallback(() => {
    setSettings(null);
    setPanel("tests");
  }, []);
  const testRuns = useTestRuns(f.testsPanel, showTests);
  const active = browser.active;
  // Choosing a browser tab goes back to browsing.
  const hideStreaming = streaming.hide;
  useEffect(() => hideStreaming(), [active?.id, hideStreaming]);
  // A tab shown or loaded may lie above the mini player.
  useEffect(() => setStack(`${active?.id}|${active?.created}|${active?.loading}`), [active?.id, active?.created, active?.loading]);
  const addressRef = useRef<HTMLInputElement>(null);
  const panelSearchRef = useRef<HTMLInputElement>(null);
  const [starSignal, setStarSignal] = useState(0);

  const openUrl = useCallback(
    (url: string, where: "current" | "new" = "current") => {
      setSettings(null);
      if (where === "new" || !active) browser.newTab(active?.profile ?? { kind: "Default" }, url);
      else browser.navigate(url);
    },
    [active, browser],
  );

  const newTab = useCallback(
    (profile?: ProfileRequest) => {
      setSettings(null);
      browser.newTab(profile);
      requestAnimationFrame(() => addressRef.current?.focus());
    },
    [browser],
  );

  const toggleBookmarks = useCallback(() => {
    if (!f.bookmarks) return;
    setSettings(null);
    setPanel((p) => {
      const next = p === "bookmarks" ? null : "bookmarks";
      if (next) requestAnimationFrame(() => panelSearchRef.current?.focus());
      return next;
    });
  }, [f.bookmarks]);

  // One shortcut of the window, pressed in the interface or (through the core) in a page.
  const runShortcut = (action: Action) => {
    switch (action.kind) {
      case "newTab":
        return newTab(action.private ? { kind: "Ephemeral" } : undefined);
      case "closeTab":
        return active && browser.closeTab(active.id);
      case "focusAddress":
        setSettings(null);
        return requestAnimationFrame(() => addressRef.current?.select());
      case "reload":
        return browser.reload();
      case "back":
        return browser.back();
      case "forward":
        return browser.forward();
      case "cycleTab":
        return browser.cycle(action.delta);
      case "selectTab": {
        const tabs = browser.state.tabs;
        const t = action.index < 0 ? tabs[tabs.length - 1] : tabs[action.index];
        return t && browser.selectTab(t.id);
      }
      case "bookmarks":
        return toggleBookmarks();
      case "bookmarkPage":
        return setStarSignal((n) => n + 1);
      case "settings":
        return setSettings((s) => (s ? null : "providers"));
      case "devtools":
        return f.devtools && browser.toggleDevtools();
      case "escape":
        if (settings) return setSettings(null);
        if (panel) return setPanel(null);
        return;
    }
  };
  const shortcutRef = useRef(runShortcut);
  shortcutRef.current = runShortcut;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = shortcutAction(e);
      if (!action) return;
      e.preventDefault();
      shortcutRef.current(action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The same shortcuts pressed while a page has the keyboard: the core takes them at the window.
  useEffect(() => {
    let off: (() => void) | undefined;
    let live = true;
    on("browser:shortcut", ({ payload }) => {
      const action = payload && shortcutAction(payload);
      if (action) shortcutRef.current(action);
    }).then(
      (fn) => (live ? (off = fn) : fn()),
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, []);

  const createdTabs = useMemo(() => browser.state.tabs.filter((t) => t.created), [browser.state.tabs]);

  return (
    <SharingContext.Provider value={sharing}>
    <div className={`app${active?.profile.kind === "Ephemeral" ? " app-private" : ""}`} data-ready={features ? "true" : "false"}>
      <header className="chrome">
        <TabStrip browser={browser} onNewTab={newTab} cover={cover} features={f} />
        <Toolbar
          browser={browser}
          features={f}
          addressRef={addressRef}
          bookmarks={bookmarks}
          starSignal={starSignal}
          cover={cover}
          panelOpen={panel === "bookmarks"}
          settingsOpen={settings !== null}
          onToggleBookmarks={toggleBookmarks}
          onToggleSettings={() => setSettings((s) => (s ? null : "providers"))}
          report={report}
          extra={
            <>
            {f.devmode && <DrawerButton open={drawer.open} onToggle={drawer.toggle} />}
            {f.testsPanel && <TestsButton open={panel === "tests"} onToggle={() => setPanel((p) => (p === "tests" ? null : "tests"))} />}
            <MediaButtons
              np={nowPlaying}
              streaming={streaming}
              cover={cover}
              panelOpen={panel === "streaming"}
              onTogglePanel={() => setPanel((p) => (p === "streaming" ? null : "streaming"))}
            />
            <IconButton label="Assistant" pressed={panel === "chat"} onClick={() => setPanel((p) => (p === "chat" ? null : "chat"))} testid="chat-toggle">
              <Sparkle />
            </IconButton>
            </>
          }
        />
        {f.bookmarks && <BookmarksBar bookmarks={bookmarks} onOpen={openUrl} onShowAll={toggleBookmarks} />}
        {f.whatsNew && <WhatsNewBanner onOpen={() => setSettings("whatsnew")} report={report} />}
        <Notices notices={notices} />
        <Downloads downloads={downloads} report={report} />
        {active?.error && (
          <div className="notice notice-error" role="alert" data-testid="tab-error">
            <span className="notice-text">{active.error}</span>
            <button className="notice-close" onClick={() => browser.dismissError(active.id)} aria-label="Dismiss">
              ×
            </button>
          </div>
        )}
      </header>
      <div className="body">
        <div className="page-column">
        <main className="page" ref={pageRef} data-testid="page-area">
          {settings ? (
            <Settings
              section={settings}
              onSection={setSettings}
              onClose={() => setSettings(null)}
              features={f}
              tabs={createdTabs}
              activeTabId={active?.id}
              report={report}
            />
          ) : !f.tabs && features ? (
            <StartPage core={core} features={f} bookmarks={bookmarks} onGo={() => undefined} onOpen={openUrl} unavailable />
          ) : active && !active.created ? (
            <StartPage
              core={core}
              features={f}
              bookmarks={bookmarks}
              profile={active.profile}
              onGo={(text) => browser.navigate(text)}
              onOpen={openUrl}
            />
          ) : (
            <div className={`page-backdrop${active?.loading ? " is-loading" : ""}`} aria-hidden="true" />
          )}
        </main>
        {drawer.open && !settings && (
          <Drawer tabId={drawer.tabId} view={drawer.view} onView={drawer.setView} request={drawer.request} onClose={drawer.close} />
        )}
        </div>
        {panel === "tests" && f.testsPanel && <TestsPanel onClose={() => setPanel(null)} features={f} runs={testRuns} />}
        {panel === "chat" && (
          <ChatPanel activeTabId={active?.created ? active.id : undefined} onClose={() => setPanel(null)} onOpenSettings={() => setSettings("providers")} onOpenUrl={(url) => openUrl(url, "new")} />
        )}
        {panel === "streaming" && (
          <StreamingPanel streaming={streaming} pageUrl={active?.url ?? ""} onClose={() => setPanel(null)} report={report} />
        )}
        {panel === "bookmarks" && f.bookmarks && (
          <BookmarksPanel
            bookmarks={bookmarks}
            searchRef={panelSearchRef}
            onOpen={openUrl}
            onClose={() => setPanel(null)}
            cover={cover}
            report={report}
          />
        )}
      </div>
    </div>
    </SharingContext.Provider>
  );
}
