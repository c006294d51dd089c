import { useCallback, useEffect, useState, type ReactNode, type RefObject } from "react";
import { call, errorText, type FeatureSet } from "../api";
import type { Browser } from "../browser";
import type { Bookmark } from "../records";
import { BAR_ID, suggestTitle } from "../state/bookmarks";
import { canGoBack, canGoForward } from "../state/tabs";
import type { Bookmarks } from "../useBookmarks";
import { Back, BookmarksIcon, Forward, Gear, Globe, Lock, Mask, Reload, Search, Star } from "./icons";
import { IconButton } from "./IconButton";
import { ShareButton } from "../devmode/TabSharing";
import { StarPopover } from "./StarPopover";

interface Props {
  browser: Browser;
  features: FeatureSet;
  addressRef: RefObject<HTMLInputElement | null>;
  bookmarks: Bookmarks;
  starSignal: number;
  cover: (on: boolean) => void;
  panelOpen: boolean;
  settingsOpen: boolean;
  onToggleBookmarks: () => void;
  onToggleSettings: () => void;
  report: (m: string) => void;
  // Controls of other subsystems, before the panel buttons.
  extra?: ReactNode;
}

function SchemeIcon({ url, isPrivate }: { url: string; isPrivate: boolean }) {
  if (isPrivate) return <Mask className="address-icon address-icon-private" />;
  if (!url) return <Search className="address-icon" />;
  if (url.startsWith("https://")) return <Lock className="address-icon address-icon-secure" />;
  return <Globe className="address-icon" />;
}

export function Toolbar(p: Props) {
  const { browser, features, bookmarks } = p;
  const tab = browser.active;
  const url = tab?.url ?? "";
  const [draft, setDraft] = useState<string | null>(null);
  const [starred, setStarred] = useState(false);
  const [editing, setEditing] = useState<Bookmark | null>(null);

  // A new tab or a new page puts the page's address back in the bar.
  useEffect(() => setDraft(null), [tab?.id, url]);

  useEffect(() => {
    if (!features.bookmarks || !url) {
      setStarred(false);
      return;
    }
    let live = true;
    call("bookmarks_is_bookmarked", { url }).then(
      (b) => live && setStarred(b),
      (e: unknown) => live && p.report(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [features.bookmarks, url, bookmarks.version, p.report]);

  const star = useCallback(async () => {
    if (!url || !features.bookmarks) return;
    try {
      const existing = await call("bookmarks_by_url", { url });
      if (existing.length) {
        setEditing(existing[0]);
        return;
      }
      const added = await call("bookmarks_add", { input: { title: suggestTitle(url), url, parentId: BAR_ID } });
      setStarred(true);
      setEditing(added);
    } catch (e) {
      p.report(errorText(e));
    }
  }, [url, features.bookmarks, p.report]);

  useEffect(() => {
    if (p.starSignal > 0) void star();
    // Only a new signal bookmarks the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.starSignal]);

  const isPrivate = tab?.profile.kind === "Ephemeral";
  const value = draft ?? url;
  return (
    <div className="toolbar">
      <div className="nav-buttons">
        <IconButton label="Back" title="Back (Alt+←)" disabled={!canGoBack(tab)} onClick={browser.back} testid="back">
          <Back />
        </IconButton>
        <IconButton label="Forward" title="Forward (Alt+→)" disabled={!canGoForward(tab)} onClick={browser.forward} testid="forward">
          <Forward />
        </IconButton>
        <IconButton
          label="Reload"
          title="Reload (Ctrl+R)"
          className={tab?.loading ? "is-spinning" : undefined}
          disabled={!tab?.created}
          onClick={browser.reload}
          testid="reload"
        >
          <Reload />
        </IconButton>
      </div>
      <div className="address-wrap">
      <form
        className={`address${tab?.loading ? " is-loading" : ""}${isPrivate ? " is-private" : ""}`}
        onSubmit={(e) => {
          e.preventDefault();
          const text = value.trim();
          if (!text || !features.tabs) return;
          setDraft(null);
          browser.navigate(text);
          p.addressRef.current?.blur();
        }}
      >
        <SchemeIcon url={url} isPrivate={isPrivate} />
        <input
          ref={p.addressRef}
          className="address-input"
          value={value}
          placeholder={features.tabs ? "Search or enter an address" : "Browsing is not available in this build"}
          disabled={!features.tabs}
          spellCheck={false}
          autoComplete="off"
          aria-label="Address"
          data-testid="address"
          onChange={(e) => setDraft(e.target.value)}
          onFocus={(e) => e.target.select()}
          onKeyDown={(e) => {
            if (e.key === "Escape" && draft !== null) {
              e.stopPropagation();
              setDraft(null);
            }
          }}
        />
        {tab?.loading && <span className="address-progress" aria-hidden="true" />}
        <ShareButton tabId={tab?.created ? tab.id : undefined} />
        {features.bookmarks && url && (
          <button
            type="button"
            className={`icon-button star${starred ? " is-starred" : ""}`}
            aria-label={starred ? "Edit this bookmark" : "Bookmark this page"}
            aria-pressed={starred}
            title={starred ? "Edit this bookmark" : "Bookmark this page (Ctrl+D)"}
            onClick={() => void star()}
            data-testid="star"
          >
            <Star filled={starred} />
          </button>
        )}
      </form>
      {editing && bookmarks.tree && (
        <StarPopover
          bookmark={editing}
          tree={bookmarks.tree}
          cover={p.cover}
          onClose={() => setEditing(null)}
          report={p.report}
        />
      )}
      </div>
      <div className="tool-buttons">
        {p.extra}
        {features.bookmarks && (
          <IconButton
            label="Bookmarks"
            title="Bookmarks (Ctrl+Shift+O)"
            className={p.panelOpen ? "is-on" : undefined}
            pressed={p.panelOpen}
            onClick={p.onToggleBookmarks}
            testid="bookmarks-button"
          >
            <BookmarksIcon />
          </IconButton>
        )}
        <IconButton
          label="Settings"
          title="Settings (Ctrl+,)"
          className={p.settingsOpen ? "is-on" : undefined}
          pressed={p.settingsOpen}
          onClick={p.onToggleSettings}
          testid="settings-button"
        >
          <Gear />
        </IconButton>
      </div>
    </div>
  );
}
