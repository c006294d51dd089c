// The bookmark tree as the core holds it, reloaded on every "bookmarks:changed".
import { useCallback, useEffect, useState } from "react";
import { call, errorText, on } from "./api";
import type { BookmarkNode, BookmarksChanged } from "./records";

export interface Bookmarks {
  enabled: boolean;
  tree: BookmarkNode[] | null;
  // Counts the changes seen, so views that ask their own questions can ask again.
  version: number;
  lastChange: BookmarksChanged | null;
  refresh: () => void;
}

export function useBookmarks(enabled: boolean, report: (m: string) => void): Bookmarks {
  const [tree, setTree] = useState<BookmarkNode[] | null>(null);
  const [version, setVersion] = useState(0);
  const [lastChange, setLastChange] = useState<BookmarksChanged | null>(null);

  const refresh = useCallback(() => {
    if (!enabled) return;
    call("bookmarks_tree").then(setTree, (e: unknown) => report(`Bookmarks could not be read: ${errorText(e)}`));
  }, [enabled, report]);

  useEffect(() => {
    if (!enabled) return;
    refresh();
    let off: (() => void) | undefined;
    let live = true;
    on("bookmarks:changed", ({ payload }) => {
      setLastChange(payload);
      setVersion((v) => v + 1);
      refresh();
    }).then(
      (fn) => (live ? (off = fn) : fn()),
      (e: unknown) => report(`Bookmark changes cannot be followed: ${errorText(e)}`),
    );
    return () => {
      live = false;
      off?.();
    };
  }, [enabled, refresh, report]);

  return { enabled, tree, version, lastChange, refresh };
}
