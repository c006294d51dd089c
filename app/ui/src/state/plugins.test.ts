import { describe, expect, it } from "vitest";
import * as P from "./plugins";

const summary = (over: Partial<P.PluginSummary> = {}): P.PluginSummary => ({
  id: "music",
  name: "Music Box",
  type: "music",
  declaredType: "music",
  version: "1.0",
  status: "connected",
  paired: true,
  scopes: ["player:read", "player:control"],
  offeredScopes: ["player:read", "player:control", "library:read"],
  defaultScopes: ["player:read", "player:control"],
  actions: ["playback.control"],
  endpoints: [
    {
      action: "playback.control",
      path: "/vexa/v1/playback/control",
      method: "POST",
      scope: "player:control",
      scopes: ["player:control"],
      granted: true,
      confirm: false,
      deprecated: false,
      description: null,
      bodyParams: { action: "play|pause|next|previous|seek?" },
    },
  ],
  gaps: [],
  pairedAt: 1,
  canLaunch: false,
  options: {},
  ...over,
});

const png = "data:image/png;base64,iVBORw0KGgo=";
const state = {
  vexa_type: "vexa:playback_state",
  playing: true,
  position_s: 10,
  item: { id: "t1", type: "track", title: "Song", creator: { name: "Band" }, duration_s: 12, thumbnail_url: png },
  capabilities: { seek: false, previous: true },
};

describe("plugin failures", () => {
  it.each([
    ['{"error":"code_invalid","message":"wrong code","attempts_left":2}', "code_invalid", 2],
    ['{"error":"storage","message":"local plugins are not available"}', "storage", undefined],
    ["not json", "unknown", undefined],
    ['{"message":"no code"}', "unknown", undefined],
  ])("%s", (text, code, left) => {
    const f = P.pluginFailure(new Error(text));
    expect(f.error).toBe(code);
    expect(f.attempts_left).toBe(left);
  });
});

describe("pairing", () => {
  it("starts with the default scopes and counts down to an offer to restart", () => {
    let p = P.toggleScope(P.choose(summary()), "library:read");
    expect(p.scopes).toEqual(["player:read", "player:control", "library:read"]);
    p = P.toggleScope(p, "player:read");
    expect(p.scopes).toEqual(["player:control", "library:read"]);
    p = P.started(p, "pair-1", 600, 1000);
    expect(P.secondsLeft(p, 1000)).toBe(600);
    expect(P.secondsLeft(p, 600_500)).toBe(1);
    expect(P.tick(p, 600_999).phase).toBe("code");
    expect(P.tick(p, 601_000).phase).toBe("expired");
  });
  it.each([
    [{ error: "code_invalid", message: "wrong", attempts_left: 2 }, "code", "That code is not right. 2 tries left."],
    [{ error: "code_invalid", message: "wrong", attempts_left: 1 }, "code", "That code is not right. 1 try left."],
    [{ error: "code_invalid", message: "wrong", attempts_left: 0 }, "expired", "wrong"],
    [{ error: "pairing_expired", message: "expired" }, "expired", "expired"],
  ])("a refused code %j", (f, phase, note) => {
    const p = P.refused(P.started(P.choose(summary()), "pair-1", 60, 0), f);
    expect(p.phase).toBe(phase);
    expect(p.phase !== "choosing" && p.note).toBe(note);
  });
  it.each([
    ["123456", true],
    ["12345", false],
    ["1234567", false],
    ["12a456", false],
    ["١٢٣٤٥٦", false],
  ])("code %s", (code, ok) => expect(P.validCode(code)).toBe(ok));
});

describe("now playing", () => {
  it("reads the state and moves the position while playing, up to the end", () => {
    const np = P.nowPlaying(state, 5000)!;
    expect(np).toMatchObject({ title: "Song", creator: "Band", cover: png, durationS: 12, playing: true });
    expect(P.positionAt(np, 6500)).toBe(11.5);
    expect(P.positionAt(np, 60_000)).toBe(12);
    expect(P.positionAt({ ...np, playing: false }, 60_000)).toBe(10);
    expect(P.clock(71.9)).toBe("1:11");
  });
  it.each([
    ["https://cdn.example/c.png", null],
    ["http://127.0.0.1:4000/vexa/v1/covers/1", null],
    ["data:text/html;base64,PGI+", null],
    [png, png],
  ])("cover %s", (url, want) => expect(P.nowPlaying({ ...state, item: { ...state.item, thumbnail_url: url } }, 0)!.cover).toBe(want));
  it("has no state without a title", () => {
    expect(P.nowPlaying(null, 0)).toBeNull();
    expect(P.nowPlaying([1], 0)).toBeNull();
    expect(P.nowPlaying({ playing: true }, 0)).toBeNull();
  });
});

describe("controls", () => {
  it("offers the declared verbs the state allows", () => {
    expect(P.controls(summary(), P.nowPlaying(state, 0))).toEqual(["play", "pause", "next", "previous"]);
    expect(P.controls(summary(), null)).toEqual(["play", "pause", "next", "previous", "seek"]);
  });
  it("offers nothing without the granted control action", () => {
    const s = summary();
    expect(P.controls({ ...s, endpoints: [{ ...s.endpoints[0], granted: false }] }, null)).toEqual([]);
    expect(P.controls({ ...s, endpoints: [{ ...s.endpoints[0], deprecated: true }] }, null)).toEqual([]);
    expect(P.controls({ ...s, endpoints: [] }, null)).toEqual([]);
  });
});

describe("queue", () => {
  const track = (title: unknown, over: Record<string, unknown> = {}) => ({ id: "q", type: "track", title, ...over });
  it.each([
    ["not an object", null, []],
    ["no items", { tracks: [track("A")] }, []],
    ["items not a list", { items: { 0: track("A") } }, []],
    ["items in order, without title skipped", { items: [track("A"), track(7), "B", null, track("C")] }, ["A", "C"]],
  ])("%s", (_name, queue, titles) => {
    expect(P.queueItems(queue).items.map((i) => i.title)).toEqual(titles);
  });

  it("reads creator and duration, and only data URLs as covers", () => {
    const { items } = P.queueItems({
      items: [
        track("A", { creator: { name: "Band" }, duration_s: 61, thumbnail_url: png }),
        track("B", { creator: "Band", duration_s: "61", thumbnail_url: "http://127.0.0.1:9/cover.png" }),
        track("C", { thumbnail_url: "data:text/html;base64,PHNjcmlwdD4=" }),
      ],
    });
    expect(items).toEqual([
      { title: "A", creator: "Band", cover: png, durationS: 61 },
      { title: "B", creator: null, cover: null, durationS: null },
      { title: "C", creator: null, cover: null, durationS: null },
    ]);
  });

  it("shows a bounded number and counts the rest", () => {
    const long = { items: Array.from({ length: P.QUEUE_SHOWN + 3 }, (_, i) => track(`T${i}`)) };
    const { items, more } = P.queueItems(long);
    expect(items).toHaveLength(P.QUEUE_SHOWN);
    expect(items[P.QUEUE_SHOWN - 1].title).toBe(`T${P.QUEUE_SHOWN - 1}`);
    expect(more).toBe(3);
  });
});
