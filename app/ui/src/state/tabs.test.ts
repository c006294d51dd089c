import { describe, expect, it } from "vitest";
import * as T from "./tabs";

const D = { kind: "Default" } as const;

function strip(...ids: string[]): T.TabsState {
  return ids.reduce((s, id) => T.openTab(s, id, D), T.emptyTabs);
}
const ids = (s: T.TabsState) => s.tabs.map((t) => t.id);

describe("opening and closing", () => {
  it("opens after a given tab and shows the new one", () => {
    const s = T.openTab(strip("a", "b", "c"), "n", D, "a");
    expect(ids(s)).toEqual(["a", "n", "b", "c"]);
    expect(s.activeId).toBe("n");
  });

  it.each([
    // closed, shown before, shown after
    ["b", "b", "c"],
    ["c", "c", "b"],
    ["a", "c", "c"],
  ])("closing %s while %s shows leaves %s shown", (closed, shown, after) => {
    const s = T.closeTab(T.selectTab(strip("a", "b", "c"), shown), closed);
    expect(s.activeId).toBe(after);
    expect(ids(s)).not.toContain(closed);
  });

  it("closing the last tab leaves none shown", () => {
    expect(T.closeTab(strip("a"), "a")).toEqual({ tabs: [], activeId: null });
  });

  it("ignores unknown ids", () => {
    const s = strip("a");
    expect(T.closeTab(s, "x")).toBe(s);
    expect(T.selectTab(s, "x")).toBe(s);
  });
});

describe("reordering", () => {
  it.each([
    [0, 2, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
    [1, 1, ["a", "b", "c"]],
    [0, 9, ["b", "c", "a"]],
    [5, 0, ["a", "b", "c"]],
  ])("moves %i to %i", (from, to, order) => {
    expect(ids(T.moveTab(strip("a", "b", "c"), from, to))).toEqual(order);
  });

  it.each([
    [1, "a"],
    [-1, "b"],
    [4, "a"],
  ])("cycles by %i from the last tab to %s", (delta, to) => {
    expect(T.cycleTab(strip("a", "b", "c"), delta).activeId).toBe(to);
  });
});

describe("history", () => {
  const loaded = (...urls: string[]) => urls.reduce((s, u) => T.pageLoaded(T.startLoad(s, "a"), "a", u), strip("a"));
  const tab = (s: T.TabsState) => s.tabs[0];

  it("adds an entry per new page and none for a reload", () => {
    const s = loaded("http://x/1", "http://x/2", "http://x/2");
    expect(tab(s).history).toEqual(["http://x/1", "http://x/2"]);
    expect(tab(s)).toMatchObject({ index: 1, url: "http://x/2", loading: false, created: true });
  });

  it("goes back and forward without new entries", () => {
    let s = loaded("http://x/1", "http://x/2", "http://x/3");
    const back = T.traverse(s, "a", -1);
    expect(back.url).toBe("http://x/2");
    expect(tab(back.state)).toMatchObject({ loading: true, traversing: true });
    s = T.pageLoaded(back.state, "a", "http://x/2");
    expect(tab(s).history).toHaveLength(3);
    expect(T.canGoForward(tab(s))).toBe(true);
    const fwd = T.traverse(s, "a", 1);
    expect(fwd.url).toBe("http://x/3");
  });

  it("drops the forward entries when a new page loads after going back", () => {
    let s = loaded("http://x/1", "http://x/2", "http://x/3");
    s = T.pageLoaded(T.traverse(s, "a", -1).state, "a", "http://x/2");
    s = T.pageLoaded(T.startLoad(s, "a"), "a", "http://x/other");
    expect(tab(s).history).toEqual(["http://x/1", "http://x/2", "http://x/other"]);
    expect(T.canGoForward(tab(s))).toBe(false);
  });

  it("replaces the entry when a traversal lands elsewhere", () => {
    let s = loaded("http://x/1", "http://x/2");
    s = T.pageLoaded(T.traverse(s, "a", -1).state, "a", "http://x/1-redirected");
    expect(tab(s).history).toEqual(["http://x/1-redirected", "http://x/2"]);
    expect(tab(s).index).toBe(0);
  });

  it("has nowhere to go at the ends", () => {
    const s = loaded("http://x/1");
    expect(T.traverse(s, "a", -1)).toEqual({ state: s, url: null });
    expect(T.traverse(s, "a", 1)).toEqual({ state: s, url: null });
    expect(T.canGoBack(undefined)).toBe(false);
  });

  it("a failed load keeps the page and shows the error", () => {
    let s = loaded("http://x/1");
    s = T.loadFailed(T.startLoad(s, "a"), "a", "Invalid URL: empty host");
    expect(tab(s)).toMatchObject({ url: "http://x/1", loading: false, error: "Invalid URL: empty host" });
    expect(tab(T.clearError(s, "a")).error).toBeNull();
  });
});

describe("in-page navigation", () => {
  const loaded = (...urls: string[]) => urls.reduce((s, u) => T.pageLoaded(T.startLoad(s, "a"), "a", u), strip("a"));
  const tab = (s: T.TabsState) => s.tabs[0];

  it("a pushState URL becomes the address and an entry of its own", () => {
    let s = loaded("http://x/1", "http://x/app");
    s = T.uriChanged(s, "a", "http://x/app/view?id=2", true);
    expect(tab(s)).toMatchObject({ url: "http://x/app/view?id=2", index: 2 });
    expect(tab(s).history).toEqual(["http://x/1", "http://x/app", "http://x/app/view?id=2"]);
    // The next load comes after the pushed entry, not after a stale one.
    s = T.pageLoaded(s, "a", "http://x/next");
    expect(tab(s).history).toEqual(["http://x/1", "http://x/app", "http://x/app/view?id=2", "http://x/next"]);
  });

  it("the page's own back and forward step onto their entries and keep the forward one", () => {
    let s = loaded("http://x/app");
    s = T.uriChanged(s, "a", "http://x/app#one", true);
    s = T.uriChanged(s, "a", "http://x/app#two", true);
    s = T.uriChanged(s, "a", "http://x/app#one", true);
    expect(tab(s)).toMatchObject({ url: "http://x/app#one", index: 1 });
    expect(T.canGoForward(tab(s))).toBe(true);
    s = T.uriChanged(s, "a", "http://x/app#two", true);
    expect(tab(s).index).toBe(2);
    expect(tab(s).history).toHaveLength(3);
  });

  it("a change during a load only moves the address; the finished load records it", () => {
    let s = loaded("http://x/1");
    s = T.uriChanged(s, "a", "http://x/redirected", false);
    expect(tab(s)).toMatchObject({ url: "http://x/redirected", history: ["http://x/1"] });
    expect(T.uriChanged(s, "a", "http://x/redirected", true)).toEqual(s);
  });
});

describe("pop-ups", () => {
  it("are adopted beside their opener, on its profile, with their webview", () => {
    const P = { kind: "Ephemeral" } as const;
    let s = T.openTab(strip("a", "b"), "o", P, "a");
    s = T.adoptTab(s, "popup-1", P, "o", "http://x/win");
    expect(ids(s)).toEqual(["a", "o", "popup-1", "b"]);
    expect(T.activeTab(s)).toMatchObject({ id: "popup-1", profile: P, created: true, url: "http://x/win" });
    expect(T.adoptTab(s, "popup-1", P, "o", "http://x/again")).toBe(s);
  });
});

describe("labels", () => {
  const at = (url: string) => ({ ...strip("a").tabs[0], url });
  it.each([
    ["", "New tab"],
    ["https://www.example.org/a/b/", "example.org/a/b"],
    ["http://127.0.0.1:8080/x?y=1", "127.0.0.1:8080/x"],
    ["https://example.org/", "example.org"],
    ["about:blank", "about:blank"],
  ])("%s is shown as %s", (url, title) => {
    expect(T.tabTitle(at(url))).toBe(title);
  });

  it.each([
    [{ kind: "Default" } as const, "Default"],
    [{ kind: "Ephemeral" } as const, "Private"],
    [{ kind: "Project", id: "client-a", label: "Client A" } as const, "Client A"],
    [{ kind: "Project", id: "client-a", label: " " } as const, "client-a"],
  ])("profile %j is called %s", (p, label) => {
    expect(T.profileLabel(p)).toBe(label);
  });
});
