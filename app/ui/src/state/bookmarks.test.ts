import { describe, expect, it } from "vitest";
import type { BookmarkNode } from "../records";
import * as B from "./bookmarks";
import { shortcutAction } from "./shortcuts";
import { replyText } from "./providers";

function node(id: string, children?: BookmarkNode[], parentId: string | null = null): BookmarkNode {
  const folder = children !== undefined;
  return {
    id,
    parentId,
    kind: folder ? "folder" : "bookmark",
    title: id,
    url: folder ? null : `https://${id}.example/`,
    position: 0,
    createdAt: 0,
    updatedAt: 0,
    deletedAt: null,
    source: "orvane",
    faviconUrl: null,
    children: children ?? [],
  };
}

// bar: a, f(x, g(y)), b ; other: c
const tree = [
  node(B.BAR_ID, [node("a"), node("f", [node("x"), node("g", [node("y")])]), node("b")]),
  node(B.OTHER_ID, [node("c")]),
];
const bar = tree[0];

describe("tree lookups", () => {
  it("finds nodes and the path to them", () => {
    expect(B.findNode(tree, "y")?.id).toBe("y");
    expect(B.findNode(tree, "nope")).toBeUndefined();
    expect(B.pathTo(tree, "y").map((n) => n.id)).toEqual([B.BAR_ID, "f", "g", "y"]);
  });

  it("lists folders with depth and leaves a moved folder's subtree out", () => {
    expect(B.folderChoices(tree).map((f) => [f.id, f.depth])).toEqual([
      [B.BAR_ID, 0],
      ["f", 1],
      ["g", 2],
      [B.OTHER_ID, 0],
    ]);
    expect(B.folderChoices(tree, "f").map((f) => f.id)).toEqual([B.BAR_ID, B.OTHER_ID]);
  });

  it("knows what lies inside a folder", () => {
    expect(B.isInside(tree, "f", "g")).toBe(true);
    expect(B.isInside(tree, "f", "f")).toBe(true);
    expect(B.isInside(tree, "g", "f")).toBe(false);
  });

  it("counts links", () => {
    expect(B.countLinks(tree)).toBe(5);
  });
});

describe("drops", () => {
  it.each([
    // dragged, slot in the bar, index sent to the core
    ["a", 3, 2], // a to the end: the core counts without a
    ["b", 0, 0], // b to the front
    ["a", 2, 1], // a between f and b
    ["c", 1, 1], // from another folder: the slot itself
  ])("dropping %s at slot %i sends index %i", (dragged, slot, index) => {
    expect(B.dropIndex(bar, dragged, slot)).toBe(index);
  });

  it.each([
    ["a", 0, true],
    ["a", 1, true],
    ["a", 2, false],
    ["c", 0, false],
  ])("dropping %s at slot %i changes nothing: %s", (dragged, slot, noop) => {
    expect(B.isNoopDrop(bar, dragged, slot)).toBe(noop);
  });
});

describe("texts", () => {
  it.each([
    ["http://127.0.0.1:8080/", "127.0.0.1"],
    ["https://www.example.org/docs/getting-started.html", "Getting started — example.org"],
    ["https://search.example/search?q=orvane+browser", "orvane browser — search.example"],
    ["https://x.example/%E2%9C%93", "✓ — x.example"],
    ["not a url", "not a url"],
  ])("suggests a title for %s", (url, title) => {
    expect(B.suggestTitle(url)).toBe(title);
  });

  it.each([
    ["/tmp/b", "/tmp/b.html"],
    ["/tmp/b.HTM", "/tmp/b.HTM"],
    ["/tmp/b.html", "/tmp/b.html"],
  ])("export path %s becomes %s", (path, out) => {
    expect(B.withHtmlExtension(path)).toBe(out);
  });

  it.each([
    [{ added: 3, skippedDuplicates: 0, skippedUnsupported: 0, folders: 1, folderId: "f" }, "Imported 3 bookmarks."],
    [{ added: 1, skippedDuplicates: 2, skippedUnsupported: 1, folders: 3, folderId: "f" }, "Imported 1 bookmark in 2 folders (skipped 2 already bookmarked, 1 unsupported)."],
    [{ added: 0, skippedDuplicates: 4, skippedUnsupported: 0, folders: 0, folderId: null }, "Nothing new: 4 bookmarks already here or not web addresses."],
    [{ added: 0, skippedDuplicates: 0, skippedUnsupported: 0, folders: 0, folderId: null }, "Nothing to import."],
  ])("sums up an import", (report, text) => {
    expect(B.importSummary(report)).toBe(text);
  });

  it.each([
    [{ model: "m1", choices: [{ message: { content: " pong\n" } }] }, "m", "m1 answered: “pong”"],
    [{ choices: [] }, "m", "m answered."],
    [null, "m", "m answered."],
  ])("reads a test completion", (answer, model, text) => {
    expect(replyText(answer, model)).toBe(text);
  });
});

describe("shortcuts", () => {
  const k = (key: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean }> = {}) => ({
    key,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    metaKey: false,
  });
  it.each([
    [k("t", { ctrl: true }), { kind: "newTab", private: false }],
    [k("N", { ctrl: true, shift: true }), { kind: "newTab", private: true }],
    [k("w", { ctrl: true }), { kind: "closeTab" }],
    [k("l", { ctrl: true }), { kind: "focusAddress" }],
    [k("F6"), { kind: "focusAddress" }],
    [k("r", { ctrl: true }), { kind: "reload" }],
    [k("ArrowLeft", { alt: true }), { kind: "back" }],
    [k("ArrowRight", { alt: true }), { kind: "forward" }],
    [k("Tab", { ctrl: true, shift: true }), { kind: "cycleTab", delta: -1 }],
    [k("3", { ctrl: true }), { kind: "selectTab", index: 2 }],
    [k("9", { ctrl: true }), { kind: "selectTab", index: -1 }],
    [k("O", { ctrl: true, shift: true }), { kind: "bookmarks" }],
    [k("d", { ctrl: true }), { kind: "bookmarkPage" }],
    [k("Escape"), { kind: "escape" }],
    [k("t"), null],
    [k("ArrowLeft"), null],
    [k("w", { ctrl: true, alt: true }), null],
  ])("%j is %j", (e, action) => {
    expect(shortcutAction(e)).toEqual(action);
  });
});
