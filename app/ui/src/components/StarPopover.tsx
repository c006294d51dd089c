import { useState } from "react";
import { call, errorText } from "../api";
import type { Bookmark, BookmarkNode } from "../records";
import { folderChoices } from "../state/bookmarks";
import { Star } from "./icons";
import { Popover } from "./Popover";

interface Props {
  bookmark: Bookmark;
  tree: BookmarkNode[];
  cover: (on: boolean) => void;
  onClose: () => void;
  report: (m: string) => void;
}

// Name and folder of the bookmark just made (or found) for the page.
export function StarPopover({ bookmark, tree, cover, onClose }: Props) {
  const [title, setTitle] = useState(bookmark.title);
  const [parent, setParent] = useState(bookmark.parentId ?? "");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const save = async () => {
    setBusy(true);
    try {
      const patch: { title?: string; parentId?: string } = {};
      if (title !== bookmark.title) patch.title = title;
      if (parent && parent !== bookmark.parentId) patch.parentId = parent;
      if (Object.keys(patch).length) await call("bookmarks_update", { id: bookmark.id, patch });
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    setBusy(true);
    try {
      await call("bookmarks_delete", { id: bookmark.id });
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Popover onClose={onClose} cover={cover} className="star-popover" label="Bookmark">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <div className="popover-title">
          <Star filled className="popover-title-icon" /> Bookmarked
        </div>
        <label className="label">
          Name
          <input
            className="field"
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            autoFocus
            data-testid="star-title"
          />
        </label>
        <label className="label">
          Folder
          <select className="field" value={parent} onChange={(e) => setParent(e.target.value)} data-testid="star-folder">
            {folderChoices(tree).map((f) => (
              <option key={f.id} value={f.id}>
                {"\u2003".repeat(f.depth)}
                {f.title}
              </option>
            ))}
          </select>
        </label>
        {error && <div className="inline-error">{error}</div>}
        <div className="popover-actions">
          <button type="button" className="button button-ghost" onClick={() => void remove()} disabled={busy}>
            Remove
          </button>
          <button type="submit" className="button button-primary" disabled={busy} data-testid="star-done">
            Done
          </button>
        </div>
      </form>
    </Popover>
  );
}
