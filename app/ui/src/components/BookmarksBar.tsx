import type { BookmarkNode } from "../records";
import { BAR_ID } from "../state/bookmarks";
import type { Bookmarks } from "../useBookmarks";
import { Folder } from "./icons";
import { Favicon } from "./Favicon";

interface Props {
  bookmarks: Bookmarks;
  onOpen: (url: string, where?: "current" | "new") => void;
  onShowAll: () => void;
}

// The links of the "Bookmarks bar" folder, one click away under the toolbar.
export function BookmarksBar({ bookmarks, onOpen, onShowAll }: Props) {
  const bar = bookmarks.tree?.find((n) => n.id === BAR_ID);
  const items: BookmarkNode[] = bar?.children ?? [];
  return (
    <nav className="bookmarks-bar" aria-label="Bookmarks bar" data-testid="bookmarks-bar">
      {items.length === 0 && <span className="bar-empty">Star a page to keep it here.</span>}
      {items.map((b) =>
        b.kind === "folder" ? (
          <button key={b.id} className="bar-item" onClick={onShowAll} title={b.title}>
            <Folder width={14} height={14} />
            <span>{b.title}</span>
          </button>
        ) : (
          <button
            key={b.id}
            className="bar-item"
            title={`${b.title}\n${b.url}`}
            onClick={() => b.url && onOpen(b.url)}
            onMouseDown={(e) => {
              if (e.button === 1 && b.url) {
                e.preventDefault();
                onOpen(b.url, "new");
              }
            }}
          >
            <Favicon url={b.url} title={b.title} size={14} />
            <span>{b.title || b.url}</span>
          </button>
        ),
      )}
      <span className="bar-spacer" />
      <button className="bar-item bar-all" onClick={onShowAll}>
        <Folder width={14} height={14} />
        <span>All bookmarks</span>
      </button>
    </nav>
  );
}
