import { useState } from "react";
import type { FeatureSet } from "../api";
import type { BookmarkNode, ProfileRequest } from "../records";
import { BAR_ID, hostOf } from "../state/bookmarks";
import { profileLabel } from "../state/tabs";
import type { Bookmarks } from "../useBookmarks";
import { Favicon } from "./Favicon";
import { Box, Mark, Mask, Search } from "./icons";

interface Props {
  core: string;
  features: FeatureSet;
  bookmarks: Bookmarks;
  profile?: ProfileRequest;
  onGo: (text: string) => void;
  onOpen: (url: string) => void;
  unavailable?: boolean;
}

function links(nodes: BookmarkNode[] | undefined, limit: number): BookmarkNode[] {
  const out: BookmarkNode[] = [];
  const walk = (list: BookmarkNode[]) => {
    for (const n of list) {
      if (out.length >= limit) return;
      if (n.kind === "bookmark") out.push(n);
      else walk(n.children);
    }
  };
  walk(nodes ?? []);
  return out;
}

// What a tab shows before its first page: a search box and the bookmarks bar.
export function StartPage({ core, features, bookmarks, profile, onGo, onOpen, unavailable }: Props) {
  const [text, setText] = useState("");
  const bar = bookmarks.tree?.find((n) => n.id === BAR_ID);
  const tiles = links(bar?.children, 8);
  const kind = profile?.kind ?? "Default";
  return (
    <div className="start" data-testid="start-page">
      <div className="start-inner">
        <div className="start-hero">
          <Mark size={44} />
          <h1 className="start-title">Orvane</h1>
        </div>
        {kind !== "Default" && profile && (
          <p className={`start-profile start-profile-${kind.toLowerCase()}`}>
            {kind === "Ephemeral" ? <Mask /> : <Box />}
            <span>
              {kind === "Ephemeral"
                ? "Private tab: cookies and site data are forgotten when it closes."
                : `Project profile “${profileLabel(profile)}”: its cookies and storage are kept apart.`}
            </span>
          </p>
        )}
        {unavailable ? (
          <p className="start-unavailable">Web pages open here once browsing is part of this build.</p>
        ) : (
          <form
            className="start-search"
            onSubmit={(e) => {
              e.preventDefault();
              if (text.trim()) onGo(text.trim());
            }}
          >
            <Search className="start-search-icon" />
            <input
              className="start-search-input"
              value={text}
              onChange={(e) => setText(e.target.value)}
              placeholder="Search the web or type an address"
              aria-label="Search or address"
              spellCheck={false}
              data-testid="start-search"
            />
            <kbd className="start-kbd">Enter</kbd>
          </form>
        )}
        {features.bookmarks && tiles.length > 0 && (
          <div className="tiles" aria-label="From your bookmarks bar">
            {tiles.map((b) => (
              <button key={b.id} className="tile" onClick={() => b.url && onOpen(b.url)} title={b.url ?? ""}>
                <Favicon url={b.url} title={b.title} size={28} />
                <span className="tile-title">{b.title || hostOf(b.url)}</span>
                <span className="tile-host">{hostOf(b.url)}</span>
              </button>
            ))}
          </div>
        )}
      </div>
      <footer className="start-footer">
        <span className={`core-dot${core === "pong" ? " is-ok" : ""}`} aria-hidden="true" />
        <span data-testid="core-status">core {core}</span>
        <span className="start-footer-sep">·</span>
        <span>Orvane 0.2.1</span>
      </footer>
    </div>
  );
}
