import { describe, expect, it } from "vitest";
import { embedUrl, playerMessages, providerAspect, readPlayerMessage, readSnapshot, videoFromPlayerUrl } from "./player";

const base = "http://127.0.0.1:41234/embed/{provider}/tok3n";

describe("embedUrl", () => {
  it.each([
    ["no start", { provider: "youtube", parts: ["dQw4w9WgXcQ"], title: "" }, 0, "http://127.0.0.1:41234/embed/youtube/tok3n/dQw4w9WgXcQ"],
    ["a whole-second start", { provider: "youtube", parts: ["dQw4w9WgXcQ"], title: "" }, 61.9, "http://127.0.0.1:41234/embed/youtube/tok3n/dQw4w9WgXcQ/61"],
    ["two id parts", { provider: "soundcloud", parts: ["owner", "a-song"], title: "" }, 0, "http://127.0.0.1:41234/embed/soundcloud/tok3n/owner/a-song"],
    ["a part that needs escaping", { provider: "odysee", parts: ["@chan:1", "ab"], title: "" }, NaN, "http://127.0.0.1:41234/embed/odysee/tok3n/%40chan%3A1/ab"],
  ])("%s", (_, video, start, want) => {
    expect(embedUrl(base, video, start)).toBe(want);
  });
});

describe("readSnapshot", () => {
  const video = { provider: "vimeo", parts: ["76979871"], title: "A film" };
  it.each([
    ["a whole one", { video, position: 12.5, playing: false, aspect: 4 / 3 }, { video, position: 12.5, playing: false, aspect: 4 / 3 }],
    ["a bad position starts at 0 and playing, 16:9", { video, position: -3, aspect: 0 }, { video, position: 0, playing: true, aspect: 16 / 9 }],
    ["nothing", null, null],
    ["a provider that is no slug", { video: { ...video, provider: "../x" } }, null],
    ["an empty id part", { video: { ...video, parts: [""] } }, null],
  ])("%s", (_, v, want) => {
    expect(readSnapshot(v)).toEqual(want);
  });
});

describe("providerAspect", () => {
  const providers = [
    { slug: "youtube", aspect_ratio: 16 / 9 },
    { slug: "square", aspect_ratio: 1 },
    { slug: "soundcloud", fixed_height_px: 400 },
    { slug: "wild", aspect_ratio: 50 },
  ];
  it.each([
    ["square", 1],
    ["soundcloud", 16 / 9],
    ["wild", 16 / 9],
    ["missing", 16 / 9],
  ])("%s keeps %s", (slug, want) => {
    expect(providerAspect(providers, slug)).toBe(want);
  });
});

describe("videoFromPlayerUrl", () => {
  it.each([
    ["https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", { provider: "youtube", parts: ["dQw4w9WgXcQ"] }],
    ["https://player.vimeo.com/video/76979871", { provider: "vimeo", parts: ["76979871"] }],
    ["https://player.twitch.tv/?channel=some_channel", { provider: "twitch", parts: ["some_channel"] }],
    ["https://player.twitch.tv/?video=v123456", { provider: "twitch_vod", parts: ["123456"] }],
    ["https://geo.dailymotion.com/player/x8lr5.html?video=x7tgad0", { provider: "dailymotion", parts: ["x7tgad0"] }],
    ["https://www.youtube-nocookie.com/embed/short", null],
    ["http://player.vimeo.com/video/76979871", null],
    ["not a url", null],
  ])("%s", (url, want) => {
    const v = videoFromPlayerUrl(url, "T");
    expect(v === null ? null : { provider: v.provider, parts: v.parts }).toEqual(want);
  });
});

describe("the relay's two protocols", () => {
  it.each([
    ["youtube", { kind: "pause" } as const, [{ orvane: "cmd", func: "pauseVideo", args: [] }]],
    ["youtube", { kind: "seek", value: -4 } as const, [{ orvane: "cmd", func: "seekTo", args: [0, true] }]],
    ["vimeo", { kind: "seek", value: 30 } as const, [{ method: "setCurrentTime", value: 30 }]],
    ["vimeo", { kind: "subscribe" } as const, ["play", "pause", "ended", "timeupdate"].map((value) => ({ method: "addEventListener", value }))],
  ])("%s %j", (provider, cmd, want) => {
    expect(playerMessages(provider, cmd)).toEqual(want);
  });

  it.each([
    ["youtube", { orvane: "info", currentTime: 12, duration: 200, playerState: 1 }, { position: 12, duration: 200, playing: true }],
    ["youtube", { orvane: "info", currentTime: "12", playerState: 2 }, { position: undefined, duration: undefined, playing: false }],
    ["youtube", { orvane: "ready" }, { ready: true }],
    ["youtube", { event: "play" }, null],
    ["vimeo", { event: "timeupdate", data: { seconds: 3.5, duration: 60 } }, { position: 3.5, duration: 60 }],
    ["vimeo", { event: "pause", data: { seconds: 4 } }, { playing: false, position: 4 }],
    ["vimeo", { orvane: "info", currentTime: 1 }, null],
    ["vimeo", "play", null],
  ])("%s reads %j", (provider, data, want) => {
    expect(readPlayerMessage(provider, data)).toEqual(want);
  });
});
