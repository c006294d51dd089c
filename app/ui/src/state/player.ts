// The interface's own video player: a provider's player served by the
// video-embed origin, the snapshot handed to the picture-in-picture window,
// and the aspect its window keeps.

export interface Video {
  provider: string; // a provider slug of "video_embed_providers"
  parts: string[]; // the video's id parts, in the provider's order
  title: string;
}

export interface Snapshot {
  video: Video;
  position: number; // seconds
  playing: boolean;
  aspect: number; // width / height of the player
}

const isText = (v: unknown): v is string => typeof v === "string";

// The player page of the embed origin: its base with the provider put in, the
// id parts, and a whole-second start when there is one.
export function embedUrl(base: string, video: Video, start = 0): string {
  const path = [base.replace("{provider}", encodeURIComponent(video.provider)), ...video.parts.map(encodeURIComponent)];
  const t = Math.floor(start);
  if (Number.isFinite(t) && t > 0) path.push(String(t));
  return path.join("/");
}

export function readVideo(v: unknown): Video | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.provider) || !/^[a-z_]+$/.test(o.provider)) return null;
  if (!Array.isArray(o.parts) || o.parts.length === 0 || !o.parts.every((p) => isText(p) && p !== "")) return null;
  return { provider: o.provider, parts: o.parts as string[], title: isText(o.title) ? o.title : "" };
}

// What the picture-in-picture window finds at load; null for anything else.
export function readSnapshot(v: unknown): Snapshot | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const video = readVideo(o.video);
  if (!video) return null;
  const position = typeof o.position === "number" && Number.isFinite(o.position) && o.position > 0 ? o.position : 0;
  const aspect = typeof o.aspect === "number" && o.aspect > 0.1 && o.aspect < 10 ? o.aspect : 16 / 9;
  return { video, position, playing: o.playing !== false, aspect };
}

// A provider's frame size from "video_embed_providers": its aspect ratio, or
// 16:9 for a fixed-height (audio) player and anything unreadable.
export function providerAspect(providers: unknown, slug: string): number {
  if (Array.isArray(providers)) {
    const p = providers.find((x) => x && typeof x === "object" && (x as { slug?: unknown }).slug === slug) as
      | { aspect_ratio?: unknown }
      | undefined;
    const r = p?.aspect_ratio;
    if (typeof r === "number" && Number.isFinite(r) && r > 0.1 && r < 10) return r;
  }
  return 16 / 9;
}

// A player URL found on a page (the deriver's `embed_url`) as a video of a
// known provider, for the providers whose ids read straight off the URL.
export function videoFromPlayerUrl(url: string, title = ""): Video | null {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  if (u.protocol !== "https:") return null;
  const seg = u.pathname.split("/").filter(Boolean);
  const host = u.hostname;
  if ((host === "www.youtube-nocookie.com" || host === "www.youtube.com") && seg[0] === "embed" && seg[1])
    return /^[A-Za-z0-9_-]{11}$/.test(seg[1]) ? { provider: "youtube", parts: [seg[1]], title } : null;
  if (host === "player.vimeo.com" && seg[0] === "video" && seg[1])
    return /^[0-9]{1,12}$/.test(seg[1]) ? { provider: "vimeo", parts: [seg[1]], title } : null;
  if (host.endsWith(".dailymotion.com") && seg[0] === "player") {
    const id = u.searchParams.get("video");
    return id && /^[a-z0-9]{4,16}$/.test(id) ? { provider: "dailymotion", parts: [id], title } : null;
  }
  if (host === "player.twitch.tv") {
    const channel = u.searchParams.get("channel");
    if (channel && /^[A-Za-z0-9_]{3,25}$/.test(channel)) return { provider: "twitch", parts: [channel], title };
    const vod = u.searchParams.get("video")?.replace(/^v/, "");
    if (vod && /^[0-9]{1,15}$/.test(vod)) return { provider: "twitch_vod", parts: [vod], title };
  }
  return null;
}

// Talking to a player through the embed origin's relay: Vimeo's players speak
// their method/event protocol, the others the relay's command protocol.
export type PlayerCmd = { kind: "subscribe" } | { kind: "play" } | { kind: "pause" } | { kind: "seek"; value: number };

export function playerMessages(provider: string, cmd: PlayerCmd): object[] {
  if (provider === "vimeo") {
    switch (cmd.kind) {
      case "subscribe":
        return ["play", "pause", "ended", "timeupdate"].map((value) => ({ method: "addEventListener", value }));
      case "play":
        return [{ method: "play" }];
      case "pause":
        return [{ method: "pause" }];
      case "seek":
        return [{ method: "setCurrentTime", value: Math.max(0, cmd.value) }];
    }
  }
  switch (cmd.kind) {
    case "subscribe":
      return [{ orvane: "subscribe" }];
    case "play":
      return [{ orvane: "cmd", func: "playVideo", args: [] }];
    case "pause":
      return [{ orvane: "cmd", func: "pauseVideo", args: [] }];
    case "seek":
      return [{ orvane: "cmd", func: "seekTo", args: [Math.max(0, cmd.value), true] }];
  }
}

export interface PlayerNews {
  ready?: boolean;
  playing?: boolean;
  position?: number;
  duration?: number;
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : undefined);

// What a relay message says about the player; null for anything else.
export function readPlayerMessage(provider: string, data: unknown): PlayerNews | null {
  if (!data || typeof data !== "object") return null;
  const m = data as Record<string, unknown>;
  if (provider === "vimeo") {
    const d = (m.data && typeof m.data === "object" ? m.data : {}) as Record<string, unknown>;
    switch (m.event) {
      case "ready":
        return { ready: true };
      case "play":
        return { playing: true, position: num(d.seconds) };
      case "pause":
      case "ended":
        return { playing: false, position: num(d.seconds) };
      case "timeupdate":
        return { position: num(d.seconds), duration: num(d.duration) };
      default:
        return null;
    }
  }
  if (m.orvane === "ready") return { ready: true };
  if (m.orvane !== "info") return null;
  const out: PlayerNews = { position: num(m.currentTime), duration: num(m.duration) };
  // The player's states: 1 playing, 3 buffering (still meant to play); 0 ended, 2 paused.
  if (m.playerState === 1 || m.playerState === 3) out.playing = true;
  else if (m.playerState === 0 || m.playerState === 2) out.playing = false;
  return out;
}
