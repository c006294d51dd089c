import { describe, expect, it } from "vitest";
import {
  applyActivity,
  applyConsoleList,
  applyErrors,
  applyNetworkList,
  atEnd,
  cleared,
  compareVital,
  emptyFeed,
  errorPlace,
  filterEntries,
  filterRequests,
  maxEntries,
  missesGroups,
  snippetLines,
  visibleRows,
  type ConsoleEntry,
  type ErrorGroup,
  type NetRequest,
} from "./drawer";

const req = (seq: number, id: string, more: Partial<NetRequest> = {}): NetRequest => ({
  seq,
  id,
  navId: 1,
  method: "GET",
  url: `http://127.0.0.1/${id}`,
  kind: "fetch",
  startTs: seq,
  pending: false,
  requestHeaders: [],
  responseHeaders: [],
  ...more,
});
const line = (seq: number, text: string, more: Partial<ConsoleEntry> = {}): ConsoleEntry => ({
  seq,
  navId: 1,
  level: "log",
  text,
  ts: seq,
  pageUrl: "http://127.0.0.1/",
  count: 1,
  ...more,
});
const group = (id: string, seq: number, more: Partial<ErrorGroup> = {}): ErrorGroup => ({
  id,
  seq,
  kind: "exception",
  message: `boom ${id}`,
  count: 1,
  firstTs: 1,
  lastTs: seq,
  pageUrl: "http://127.0.0.1/",
  ...more,
});

describe("merging the feed", () => {
  it("replaces a request row by its id, which moves it to the end, and keeps the cursor at the highest number", () => {
    let f = applyNetworkList(emptyFeed, { requests: [req(3, "a", { pending: true }), req(4, "b")], lastSeq: 6 });
    expect(f.seq.network).toBe(6);
    // The finished request comes back under a new number.
    f = applyActivity(f, { requests: [req(9, "a", { status: 200 })] });
    expect(f.requests.map((r) => [r.id, r.seq, r.status])).toEqual([
      ["b", 4, undefined],
      ["a", 9, 200],
    ]);
    expect(f.seq.network).toBe(9);
    // A stale answer that arrives late neither brings the old row back nor moves the cursor back.
    f = applyNetworkList(f, { requests: [req(3, "a", { pending: true })], lastSeq: 6 });
    expect(f.requests.find((r) => r.id === "a")?.seq).toBe(9);
    expect(f.seq.network).toBe(9);
  });

  it("merges console rows by number, a repeat updating its count, and keeps the newest rows", () => {
    let f = applyConsoleList(emptyFeed, { entries: [line(1, "hi"), line(2, "tick")], lastSeq: 2 });
    f = applyActivity(f, { entries: [line(2, "tick", { count: 5 }), line(3, "after")] });
    expect(f.entries.map((e) => [e.seq, e.count])).toEqual([
      [1, 1],
      [2, 5],
      [3, 1],
    ]);
    const many = Array.from({ length: maxEntries + 10 }, (_, i) => line(10 + i, `l${i}`));
    f = applyActivity(f, { entries: many });
    expect(f.entries).toHaveLength(maxEntries);
    expect(f.entries[0].seq).toBe(20);
    expect(f.seq.console).toBe(9 + maxEntries + 10);
  });

  it("keeps error groups newest change first, a changed group replacing its old self", () => {
    let f = applyErrors(emptyFeed, [group("a", 5), group("b", 3)], { nextSeq: 5, total: 2, unseen: 2 });
    f = applyErrors(f, [group("b", 8, { count: 4 })], { total: 2, unseen: 1 });
    expect(f.groups.map((g) => [g.id, g.count])).toEqual([
      ["b", 4],
      ["a", 1],
    ]);
    expect([f.total, f.unseen, f.seq.errors]).toEqual([2, 1, 8]);
  });

  it("reads the inbox again when an event counts groups the drawer has not seen", () => {
    const f = applyErrors(emptyFeed, [group("a", 5)], { total: 1 });
    const event = (total: number) => ({ tabId: "t", total, unseen: 1, latest: group("b", 9) });
    // The event's own group makes two; a third was passed over by the throttle.
    expect(missesGroups(applyErrors(f, [event(2).latest], { total: 2 }), event(2))).toBe(false);
    expect(missesGroups(applyErrors(f, [event(3).latest], { total: 3 }), event(3))).toBe(true);
  });

  it.each([
    ["network", [0, 1, 1]],
    ["console", [1, 0, 1]],
    ["all", [0, 0, 0]],
  ] as const)("clearing %s empties what the core empties", (what, sizes) => {
    const f = applyActivity(emptyFeed, {
      requests: [req(1, "a")],
      entries: [line(2, "x")],
      navigations: [{ seq: 3, navId: 1, url: "u", ts: 0, kind: "load" }],
    });
    const c = cleared(f, what);
    expect([c.requests.length, c.entries.length, c.navigations.length]).toEqual(sizes);
  });
});

describe("filters", () => {
  const rows = [
    req(1, "api/users", { status: 200 }),
    req(2, "app.js", { kind: "script" }),
    req(3, "api/missing", { status: 404 }),
    req(4, "gone", { kind: "xhr", failed: "net::ERR_CONNECTION_REFUSED" }),
  ];
  it.each([
    ["", "all", ["api/users", "app.js", "api/missing", "gone"]],
    ["API", "all", ["api/users", "api/missing"]],
    ["api 404", "all", ["api/missing"]],
    ["", "fetch", ["api/users", "api/missing", "gone"]],
    ["", "script", ["app.js"]],
    ["", "failed", ["api/missing", "gone"]],
  ] as const)("%j among %s", (query, kind, ids) => {
    expect(filterRequests(rows, query, kind).map((r) => r.id)).toEqual(ids);
  });

  it("shows console rows of the chosen levels that hold every word", () => {
    const lines = [line(1, "Loaded user 7"), line(2, "Failed to load user", { level: "error" }), line(3, "debug noise", { level: "debug" })];
    expect(filterEntries(lines, "", new Set(["log", "error"])).map((e) => e.seq)).toEqual([1, 2]);
    expect(filterEntries(lines, "user LOAD", new Set(["log", "error", "debug"])).map((e) => e.seq)).toEqual([1, 2]);
    expect(filterEntries(lines, "user", new Set(["error"])).map((e) => e.seq)).toEqual([2]);
  });
});

describe("the drawn window of a long list", () => {
  it.each([
    // count, scrollTop, viewHeight → start, end
    [1000, 0, 220, 0, 18],
    [1000, 2200, 220, 92, 118],
    [1000, 22000, 220, 992, 1000],
    [5, 0, 220, 0, 5],
    [0, 0, 220, 0, 0],
  ])("%s rows at %s in %s px draw %s..%s", (count, top, view, start, end) => {
    const w = visibleRows(count, 22, top, view);
    expect([w.start, w.end]).toEqual([start, end]);
    expect(w.top).toBe(start * 22);
    expect(w.height).toBe(count * 22);
  });

  it.each([
    [780, 220, 1000, true],
    [700, 220, 1000, false],
  ])("scrolled to %s of %s in %s: following the end %s", (top, view, height, yes) => {
    expect(atEnd(top, view, height)).toBe(yes);
  });
});

describe("errors and performance", () => {
  it.each([
    [group("a", 1, { source: { url: "http://h/app.min.js", line: 1, col: 2042, resolved: { file: "src/cart.ts", line: 17, col: 9 } } }), "src/cart.ts:17:9"],
    [group("b", 1, { source: { url: "http://h/app.js", line: 3, col: 4 } }), "http://h/app.js:3:4"],
    [group("c", 1, { kind: "http", request: { method: "GET", url: "http://h/api", status: 500 } }), "GET http://h/api"],
    [group("d", 1), null],
  ])("%#: the place of an error", (g, place) => {
    expect(errorPlace(g)).toBe(place);
  });

  it("numbers a snippet's lines and marks the error's own", () => {
    expect(snippetLines({ file: "f.ts", line: 11, col: 1, snippet: ["a", "b", "c"], snippetStart: 10 })).toEqual([
      { no: 10, text: "a", here: false },
      { no: 11, text: "b", here: true },
      { no: 12, text: "c", here: false },
    ]);
  });

  it.each([
    [{ value: 900 }, { value: 1000 }, "better"],
    [{ value: 1100 }, { value: 1000 }, "worse"],
    [{ value: 1020 }, { value: 1000 }, "same"],
    [{ value: 0.1 }, undefined, null],
    [{}, { value: 1 }, null],
  ])("%j against %j is %s", (now, before, verdict) => {
    const v = (x: { value?: number } | undefined) => x && { status: "measured" as const, ...x };
    expect(compareVital(v(now)!, v(before))).toBe(verdict);
  });
});
