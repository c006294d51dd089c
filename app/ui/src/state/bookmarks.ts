// Bookmark tree helpers: lookups, the folder list, and where a drop lands.
import type { BookmarkNode, ImportReport } from "../records";

export const BAR_ID = "00000000-0000-4000-8000-000000000001";
export const OTHER_ID = "00000000-0000-4000-8000-000000000002";
export const isRoot = (id: string): boolean => id === BAR_ID || id === OTHER_ID;

export function findNode(roots: BookmarkNode[], id: string): BookmarkNode | undefined {
  const stack = [...roots];
  while (stack.length) {
    const n = stack.pop()!;
    if (n.id === id) return n;
    stack.push(...n.children);
  }
  return undefined;
}

// The folders from the top down to `id`, both ends included.
export function pathTo(roots: BookmarkNode[], id: string): BookmarkNode[] {
  const walk = (nodes: BookmarkNode[], trail: BookmarkNode[]): BookmarkNode[] | null => {
    for (const n of nodes) {
      const here = [...trail, n];
      if (n.id === id) return here;
      const deeper = walk(n.children, here);
      if (deeper) return deeper;
    }
    return null;
  };
  return walk(roots, []) ?? [];
}

export interface FolderChoice {
  id: string;
  title: string;
  depth: number;
}

// Every folder in tree order with its depth, leaving out `exclude` and
// everything inside it (a folder cannot move into itself).
export function folderChoices(roots: BookmarkNode[], exclude?: string): FolderChoice[] {
  const out: FolderChoice[] = [];
  const walk = (nodes: BookmarkNode[], depth: number) => {
    for (const n of nodes) {
      if (n.kind !== "folder" || n.id === exclude) continue;
      out.push({ id: n.id, title: n.title, depth });
      walk(n.children, depth + 1);
    }
  };
  walk(roots, 0);
  return out;
}

export function isInside(roots: BookmarkNode[], id: string, folderId: string): boolean {
  return pathTo(roots, folderId).some((n) => n.id === id);
}

// The `index` argument of a move that drops `dragged` before the child at
// `slot` of `parent` (slot = children.length: at the end). The core counts
// places among the siblings without the moved item.
export function dropIndex(parent: BookmarkNode, dragged: string, slot: number): number {
  const from = parent.children.findIndex((c) => c.id === dragged);
  return from >= 0 && from < slot ? slot - 1 : slot;
}

// Whether dropping there changes nothing.
export function isNoopDrop(parent: BookmarkNode, dragged: string, slot: number): boolean {
  const from = parent.children.findIndex((c) => c.id === dragged);
  return from >= 0 && (slot === from || slot === from + 1);
}

export function countLinks(nodes: BookmarkNode[]): number {
  let n = 0;
  for (const node of nodes) n += node.kind === "bookmark" ? 1 : countLinks(node.children);
  return n;
}

export function hostOf(url: string | null): string {
  if (!url) return "";
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

// The export file name must end in .html or .htm.
export function withHtmlExtension(path: string): string {
  return /\.html?$/i.test(path) ? path : `${path}.html`;
}

export function fileName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path;
}

// A first title for a page whose own title the core does not report.
export function suggestTitle(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return url;
  }
  const host = u.hostname.replace(/^www\./, "");
  const q = u.searchParams.get("q");
  if (q && u.pathname.endsWith("/search")) return `${q} — ${host}`;
  const last = u.pathname.split("/").filter(Boolean).pop();
  if (!last) return host || url;
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    // keep it as written
  }
  name = name.replace(/\.(html?|php|aspx?)$/i, "").replace(/[-_]+/g, " ").trim();
  if (!name) return host;
  return `${name.charAt(0).toUpperCase()}${name.slice(1)} — ${host}`;
}

export function plural(n: number, one: string, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

export function importSummary(r: ImportReport): string {
  if (r.added === 0 && r.folders === 0) {
    const skipped = r.skippedDuplicates + r.skippedUnsupported;
    return skipped ? `Nothing new: ${plural(skipped, "bookmark")} already here or not web addresses.` : "Nothing to import.";
  }
  const parts = [`Imported ${plural(r.added, "bookmark")}`];
  if (r.folders > 1) parts.push(`in ${plural(r.folders - 1, "folder")}`);
  const skips: string[] = [];
  if (r.skippedDuplicates) skips.push(`${r.skippedDuplicates} already bookmarked`);
  if (r.skippedUnsupported) skips.push(`${r.skippedUnsupported} unsupported`);
  return `${parts.join(" ")}${skips.length ? ` (skipped ${skips.join(", ")})` : ""}.`;
}

