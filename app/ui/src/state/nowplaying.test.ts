import { describe, expect, it } from "vitest";
import {
  PENDING_MS,
  applyReport,
  clock,
  emptyNowPlaying,
  isPlaying,
  positionAt,
  pressed,
  readNowPlaying,
  type NowPlayingState,
} from "./nowplaying";

const record = {
  serviceId: "youtube",
  serviceName: "YouTube",
  tabId: "streaming-app-youtube",
  surface: "mounted",
  title: "Episode 3",
  artist: "The Show",
  artwork: "https://i.ytimg.com/a.jpg",
  playing: true,
  muted: false,
  position: 10,
  duration: 100,
  live: false,
  hasVideo: true,
};
const at = (s: NowPlayingState, patch: Record<string, unknown>, now: number) => applyReport(s, { ...record, ...patch }, now);

describe("readNowPlaying", () => {
  it.each([
    ["null", null],
    ["a text", "Episode 3"],
    ["no service", { ...record, serviceId: "" }],
    ["a title that is not text", { ...record, title: 3 }],
  ])("refuses %s", (_, v) => {
    expect(readNowPlaying(v)).toBeNull();
  });

  it("keeps only an https cover and finite numbers", () => {
    const r = readNowPlaying({ ...record, artwork: "javascript:alert(1)", position: "12", duration: Infinity, tabId: 5 });
    expect(r).toMatchObject({ artwork: null, position: null, duration: null, tabId: null, title: "Episode 3" });
  });
});

describe("the position between reports", () => {
  const s = at(emptyNowPlaying, {}, 1000);
  it.each([
    ["at the report", s, 1000, 10],
    ["2.5 s on while playing", s, 3500, 12.5],
    ["held at the duration", s, 1000 + 200_000, 100],
    ["still while paused", at(emptyNowPlaying, { playing: false }, 1000), 9000, 10],
    ["none for live media", at(emptyNowPlaying, { live: true, duration: null }, 1000), 2000, null],
    ["none without a position", at(emptyNowPlaying, { position: null }, 1000), 2000, null],
  ])("%s", (_, state, now, want) => {
    expect(positionAt(state, now)).toBe(want);
  });

  it("a new report sets the base again instead of adding to the moved one", () => {
    const next = at(s, { position: 11 }, 2000);
    expect(positionAt(next, 2000)).toBe(11);
    expect(positionAt(next, 2500)).toBe(11.5);
  });
});

describe("controls pressed in the interface", () => {
  const s = at(emptyNowPlaying, {}, 1000);

  it("pause shows at once and holds the position where it was pressed", () => {
    const p = pressed(s, { action: "pause" }, 3000);
    expect(isPlaying(p, 3000)).toBe(false);
    expect(positionAt(p, 3000)).toBe(12);
    expect(positionAt(p, 4000)).toBe(12);
  });

  it("a stale playing report does not flicker the pause back; the confirming one clears it", () => {
    const p = pressed(s, { action: "pause" }, 3000);
    const stale = at(p, { playing: true, position: 11.9 }, 3100);
    expect(isPlaying(stale, 3100)).toBe(false);
    const confirmed = at(stale, { playing: false, position: 12.1 }, 3200);
    expect(confirmed.pending).toBeNull();
    expect(positionAt(confirmed, 5000)).toBe(12.1);
  });

  it("an unconfirmed control gives way to the reports after a while", () => {
    const p = pressed(s, { action: "pause" }, 3000);
    expect(isPlaying(p, 3000 + PENDING_MS), "the pending look ends").toBe(true);
    const later = at(p, { playing: true }, 3000 + PENDING_MS);
    expect(later.pending).toBeNull();
  });

  it.each([
    ["seek into the media", 50, 50],
    ["seek past the end stops at the duration", 1e9, 100],
    ["seek below 0 stops at 0", -5, 0],
  ])("%s", (_, value, want) => {
    const p = pressed(s, { action: "seek", value }, 2000);
    expect(positionAt(p, 2000)).toBe(want);
  });

  it("toggle flips what shows, twice back", () => {
    const once = pressed(s, { action: "toggle" }, 2000);
    expect(isPlaying(once, 2000)).toBe(false);
    expect(isPlaying(pressed(once, { action: "toggle" }, 2100), 2100)).toBe(true);
  });

  it("seek on live media and controls with nothing playing change nothing", () => {
    const live = at(emptyNowPlaying, { live: true }, 1000);
    expect(pressed(live, { action: "seek", value: 5 }, 1000)).toBe(live);
    expect(pressed(emptyNowPlaying, { action: "pause" }, 1000)).toBe(emptyNowPlaying);
  });
});

describe("owner changes", () => {
  it("a report of another surface drops the control pressed for the first", () => {
    const p = pressed(at(emptyNowPlaying, {}, 1000), { action: "pause" }, 2000);
    const other = at(p, { serviceId: "twitch", serviceName: "Twitch", playing: true, position: 3 }, 2100);
    expect(other.pending).toBeNull();
    expect(isPlaying(other, 2100)).toBe(true);
    expect(other.record?.serviceName).toBe("Twitch");
  });

  it("the same service in its window is another surface", () => {
    const p = pressed(at(emptyNowPlaying, {}, 1000), { action: "pause" }, 2000);
    expect(at(p, { surface: "window", tabId: null }, 2100).pending).toBeNull();
  });

  it("null from the core means nothing plays", () => {
    expect(applyReport(at(emptyNowPlaying, {}, 1000), null, 2000)).toEqual(emptyNowPlaying);
  });
});

describe("clock", () => {
  it.each([
    [null, "--:--"],
    [0, "0:00"],
    [65.9, "1:05"],
    [3723, "1:02:03"],
    [NaN, "--:--"],
  ])("%s gives %s", (v, want) => {
    expect(clock(v)).toBe(want);
  });
});
