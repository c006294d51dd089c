import { useCallback, useEffect, useRef, useState, type DragEvent, type RefObject } from "react";
import { call, errorText } from "../api";
import type { Bookmark, BookmarkNode, ImportSource } from "../records";
import {
  OTHER_ID,
  dropIndex,
  fileName,
  findNode,
  hostOf,
  importSummary,
  isInside,
  isNoopDrop,
  isRoot,
  plural,
  withHtmlExtension,
} from "../state/bookmarks";
import type { Bookmarks } from "../useBookmarks";
import { Favicon } from "./Favicon";
import { IconButton } from "./IconButton";
import { ChevronRight, Close, Download, Folder, FolderPlus, Pencil, Search, Trash, Upload } from "./icons";

interface Props {
  bookmarks: Bookmarks;
  searchRef: RefObject<HTMLInputElement | null>;
  onOpen: (url: string, where?: "current" | "new") => void;
  onClose: () => void;
  cover: (on: boolean) => void;
  report: (m: string) => void;
}

type Zone = "before" | "after" | "into";
interface Drop {
  id: string;
  zone: Zone;
}

const reasonText: Record<string, string> = {
  empty: "no bookmarks",
  needs_full_disk_access: "no permission to read",
  unreadable: "could not be read",
};

function ImportSection({ onDone, onError }: { onDone: (m: string, folderId: string | null) => void; onError: (m: string) => void }) {
  const [sources, setSources] = useState<ImportSource[] | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    call("bookmarks_import_sources").then(
      (s) => live && setSources(s),
      (e: unknown) => {
        if (!live) return;
        setSources([]);
        onError(errorText(e));
      },
    );
    return () => {
      live = false;
    };
  }, [onError]);

  const run = async (key: string, args: { source: string } | { htmlPath: string }) => {
    setBusy(key);
    try {
      const r = await call("bookmarks_import", args);
      onDone(importSummary(r), r.folderId);
    } catch (e) {
      onError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const fromFile = async () => {
    try {
      const picked = await call("plugin:dialog|open", {
        options: { title: "Import bookmarks from a file", filters: [{ name: "Bookmark files", extensions: ["html", "htm"] }] },
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) await run("file", { htmlPath: path });
    } catch (e) {
      onError(errorText(e));
    }
  };

  return (
    <section className="import" aria-label="Import bookmarks" data-testid="import-section">
      <div className="import-heading">Import from another browser</div>
      {sources === null && <div className="import-empty">Looking for browsers…</div>}
      {sources?.length === 0 && <div className="import-empty">No other browser's bookmarks were found.</div>}
      {sources?.map((s) => (
        <div key={s.id} className="import-source" data-testid="import-source">
          <div className="import-source-text">
            <span className="import-source-label">{s.label}</span>
            <span className="import-source-note">
              {s.available ? plural(s.countEstimate ?? 0, "bookmark") : reasonText[s.reason ?? "unreadable"]}
            </span>
          </div>
          <button
            className="button button-small"
            disabled={!s.available || busy !== null}
            onClick={() => void run(s.id, { source: s.id })}
          >
            {busy === s.id ? "Importing…" : "Import"}
          </button>
        </div>
      ))}
      <button className="button button-wide" onClick={() => void fromFile()} disabled={busy !== null} data-testid="import-file">
        <Upload /> {busy === "file" ? "Importing…" : "From an HTML file…"}
      </button>
    </section>
  );
}

interface RowProps {
  node: BookmarkNode;
  depth: number;
  tree: BookmarkNode[];
  open: Set<string>;
  toggle: (id: string) => void;
  renaming: string | null;
  setRenaming: (id: string | null) => void;
  drag: string | null;
  setDrag: (id: string | null) => void;
  drop: Drop | null;
  setDrop: (d: Drop | null) => void;
  onMove: (id: string, target: BookmarkNode, zone: Zone) => void;
  onRename: (b: Bookmark, title: string) => void;
  onDelete: (b: Bookmark) => void;
  onOpen: Props["onOpen"];
  highlight: string | null;
}

function Row(p: RowProps) {
  const { node, depth } = p;
  const folder = node.kind === "folder";
  const root = isRoot(node.id);
  const expanded = folder && p.open.has(node.id);
  const renaming = p.renaming === node.id;
  const [title, setTitle] = useState(node.title);
  useEffect(() => setTitle(node.title), [node.title, renaming]);

  const zoneAt = (e: DragEvent): Zone | null => {
    if (!p.drag || p.drag === node.id) return null;
    if (folder && isInside(p.tree, p.drag, node.id)) return null;
    if (root) return "into";
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const y = (e.clientY - r.top) / r.height;
    if (folder) return y < 0.28 ? "before" : y > 0.72 ? "after" : "into";
    return y < 0.5 ? "before" : "after";
  };
  const dropHere = p.drop?.id === node.id ? p.drop.zone : null;

  return (
    <>
      <div
        className={`bm-row${folder ? " is-folder" : ""}${root ? " is-root" : ""}${dropHere ? ` drop-${dropHere}` : ""}${
          p.drag === node.id ? " is-dragging" : ""
        }${p.highlight === node.id ? " is-new" : ""}`}
        style={{ paddingLeft: 8 + depth * 16 }}
        data-testid="bookmark-row"
        data-id={node.id}
        data-kind={node.kind}
        draggable={!root && !renaming}
        onDragStart={(e) => {
          e.dataTransfer.effectAllowed = "move";
          e.dataTransfer.setData("text/x-orvane-bookmark", node.id);
          p.setDrag(node.id);
        }}
        onDragEnd={() => {
          p.setDrag(null);
          p.setDrop(null);
        }}
        onDragOver={(e) => {
          const zone = zoneAt(e);
          if (!zone) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
          if (p.drop?.id !== node.id || p.drop.zone !== zone) p.setDrop({ id: node.id, zone });
        }}
        onDrop={(e) => {
          e.preventDefault();
          const zone = zoneAt(e);
          if (zone && p.drag) p.onMove(p.drag, node, zone);
          p.setDrag(null);
          p.setDrop(null);
        }}
        onClick={() => {
          if (renaming) return;
          if (folder) p.toggle(node.id);
          else if (node.url) p.onOpen(node.url);
        }}
        onMouseDown={(e) => {
          if (e.button === 1 && node.url) {
            e.preventDefault();
            p.onOpen(node.url, "new");
          }
        }}
        title={node.url ?? node.title}
      >
        {folder ? (
          <span className={`bm-caret${expanded ? " is-open" : ""}`}>
            <ChevronRight width={12} height={12} />
          </span>
        ) : (
          <span className="bm-caret" />
        )}
        {folder ? <Folder className="bm-folder-icon" /> : <Favicon url={node.url} title={node.title} />}
        {renaming ? (
          <form
            className="bm-rename"
            onSubmit={(e) => {
              e.preventDefault();
              p.onRename(node, title);
            }}
            onClick={(e) => e.stopPropagation()}
          >
            <input
              className="field field-small"
              value={title}
              autoFocus
              onFocus={(e) => e.target.select()}
              onChange={(e) => setTitle(e.target.value)}
              onBlur={() => p.onRename(node, title)}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.stopPropagation();
                  p.setRenaming(null);
                }
              }}
              aria-label="New name"
              data-testid="rename-input"
            />
          </form>
        ) : (
          <span className="bm-text">
            <span className="bm-title">{node.title || hostOf(node.url) || "Untitled"}</span>
            {!folder && <span className="bm-host">{hostOf(node.url)}</span>}
            {folder && !root && <span className="bm-count">{node.children.length}</span>}
          </span>
        )}
        {!root && !renaming && (
          <span className="bm-actions">
            <IconButton label={`Rename ${node.title}`} title="Rename" className="icon-button-small" onClick={() => p.setRenaming(node.id)} testid="rename">
              <Pencil width={14} height={14} />
            </IconButton>
            <IconButton
              label={`Delete ${node.title}`}
              title="Delete"
              className="icon-button-small icon-button-danger"
              onClick={() => p.onDelete(node)}
              testid="delete"
            >
              <Trash width={14} height={14} />
            </IconButton>
          </span>
        )}
      </div>
      {expanded &&
        (node.children.length ? (
          node.children.map((c) => <Row key={c.id} {...p} node={c} depth={depth + 1} />)
        ) : (
          <div className="bm-empty" style={{ paddingLeft: 8 + (depth + 1) * 16 + 22 }}>
            Empty folder
          </div>
        ))}
    </>
  );
}

export function BookmarksPanel({ bookmarks, searchRef, onOpen, onClose }: Props) {
  const tree = bookmarks.tree ?? [];
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<Bookmark[] | null>(null);
  const [open, setOpen] = useState<Set<string>>(() => new Set(tree.map((r) => r.id)));
  const [renaming, setRenaming] = useState<string | null>(null);
  const [drag, setDrag] = useState<string | null>(null);
  const [drop, setDrop] = useState<Drop | null>(null);
  const [importing, setImporting] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);
  const renameDone = useRef(false);

  const fail = useCallback((e: unknown) => setStatus({ text: errorText(e), error: true }), []);
  const failText = useCallback((m: string) => setStatus({ text: m, error: true }), []);
  const ok = (text: string) => setStatus({ text, error: false });

  useEffect(() => {
    setOpen((o) => {
      const next = new Set(o);
      for (const r of tree) next.add(r.id);
      return next;
    });
  }, [tree]);

  // Search as the user types; a change in the store asks again.
  useEffect(() => {
    const q = query.trim();
    if (!q) {
      setResults(null);
      return;
    }
    let live = true;
    const t = setTimeout(() => {
      call("bookmarks_search", { query: q, limit: 100 }).then(
        (r) => live && setResults(r),
        (e: unknown) => live && fail(e),
      );
    }, 120);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [query, bookmarks.version, fail]);

  const toggle = (id: string) =>
    setOpen((o) => {
      const next = new Set(o);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const move = (id: string, target: BookmarkNode, zone: Zone) => {
    let parent: BookmarkNode | undefined;
    let slot: number;
    if (zone === "into") {
      parent = target;
      slot = target.children.length;
    } else {
      parent = target.parentId ? findNode(tree, target.parentId) : undefined;
      if (!parent) return;
      slot = parent.children.findIndex((c) => c.id === target.id) + (zone === "after" ? 1 : 0);
    }
    if (isNoopDrop(parent, id, slot)) return;
    const index = dropIndex(parent, id, slot);
    const into = parent;
    call("bookmarks_move", { id, parentId: into.id, index }).then(() => {
      setOpen((o) => new Set(o).add(into.id));
      setHighlight(id);
    }, fail);
  };

  const rename = (b: Bookmark, title: string) => {
    if (renameDone.current) return;
    renameDone.current = true;
    setTimeout(() => (renameDone.current = false), 0);
    setRenaming(null);
    if (title === b.title) return;
    call("bookmarks_update", { id: b.id, patch: { title } }).then(() => setHighlight(b.id), fail);
  };

  const remove = (b: Bookmark) => {
    call("bookmarks_delete", { id: b.id }).then(
      (ids) => ok(b.kind === "folder" && ids.length > 1 ? `Deleted “${b.title}” and ${plural(ids.length - 1, "item")} in it.` : `Deleted “${b.title || hostOf(b.url)}”.`),
      fail,
    );
  };

  const newFolder = () => {
    call("bookmarks_add", { input: { kind: "folder", title: "New folder", parentId: OTHER_ID } }).then((f) => {
      setOpen((o) => new Set(o).add(OTHER_ID));
      setQuery("");
      setRenaming(f.id);
      setHighlight(f.id);
    }, fail);
  };

  const exportHtml = async () => {
    try {
      const picked = await call("plugin:dialog|save", {
        options: {
          title: "Export bookmarks",
          defaultPath: "orvane-bookmarks.html",
          filters: [{ name: "Bookmark file", extensions: ["html"] }],
        },
      });
      if (!picked) return;
      const path = withHtmlExtension(picked);
      const n = await call("bookmarks_export_html", { path });
      ok(`Exported ${plural(n, "bookmark")} to ${fileName(path)}.`);
    } catch (e) {
      fail(e);
    }
  };

  useEffect(() => {
    if (!highlight) return;
    const t = setTimeout(() => setHighlight(null), 1600);
    return () => clearTimeout(t);
  }, [highlight]);

  const rowProps = {
    tree,
    open,
    toggle,
    renaming,
    setRenaming,
    drag,
    setDrag,
    drop,
    setDrop,
    onMove: move,
    onRename: rename,
    onDelete: remove,
    onOpen,
    highlight,
  };

  return (
    <aside className="side-panel" aria-label="Bookmarks" data-testid="bookmarks-panel">
      <div className="side-head">
        <h2 className="side-title">Bookmarks</h2>
        <button className="icon-button" aria-label="Close bookmarks" title="Close (Esc)" onClick={onClose}>
          <Close />
        </button>
      </div>
      <div className="side-search">
        <Search className="side-search-icon" />
        <input
          ref={searchRef}
          className="field side-search-input"
          placeholder="Search bookmarks"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && query) {
              e.stopPropagation();
              setQuery("");
            }
          }}
          aria-label="Search bookmarks"
          data-testid="bookmark-search"
        />
      </div>
      <div className="side-actions">
        <button className="button button-small button-ghost" onClick={newFolder} data-testid="new-folder">
          <FolderPlus /> New folder
        </button>
        <button
          className={`button button-small button-ghost${importing ? " is-on" : ""}`}
          onClick={() => setImporting((v) => !v)}
          aria-expanded={importing}
          data-testid="import-toggle"
        >
          <Upload /> Import
        </button>
        <button className="button button-small button-ghost" onClick={() => void exportHtml()} data-testid="export">
          <Download /> Export
        </button>
      </div>
      {status && (
        <div className={`side-status${status.error ? " is-error" : ""}`} role={status.error ? "alert" : "status"} data-testid="bookmarks-status">
          <span>{status.text}</span>
          <button className="notice-close" aria-label="Dismiss" onClick={() => setStatus(null)}>
            ×
          </button>
        </div>
      )}
      {importing && (
        <ImportSection
          onError={failText}
          onDone={(m, folderId) => {
            ok(m);
            setImporting(false);
            if (folderId) {
              setOpen((o) => new Set(o).add(OTHER_ID).add(folderId));
              setHighlight(folderId);
            }
          }}
        />
      )}
      <div className="side-body" role="tree">
        {results ? (
          results.length ? (
            results.map((b) => (
              <Row key={b.id} {...rowProps} node={{ ...b, children: findNode(tree, b.id)?.children ?? [] }} depth={0} />
            ))
          ) : (
            <div className="side-empty">No bookmark matches “{query.trim()}”.</div>
          )
        ) : (
          tree.map((r) => <Row key={r.id} {...rowProps} node={r} depth={0} />)
        )}
        {!bookmarks.tree && <div className="side-empty">Loading…</div>}
      </div>
      <div className="side-foot">Drag to reorder or move into a folder.</div>
    </aside>
  );
}
