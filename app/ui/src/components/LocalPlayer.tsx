// The interface's own player in the main window: it claims playback, tells
// the core what it plays, pauses when a streaming surface starts, and pops
// out into the picture-in-picture window, resuming when that window closes.
import { useEffect, useRef, useState } from "react";
import { call, errorText } from "../api";
import { useEmbedPlayer, useEvent, usePlayback } from "../media";
import { clock } from "../state/nowplaying";
import { providerAspect, readSnapshot, type Video } from "../state/player";

interface Props {
  video: Video;
  onEnd: () => void;
  report: (m: string) => void;
}

export function LocalPlayer({ video, onEnd, report }: Props) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [start, setStart] = useState(0);
  const [popped, setPopped] = useState(false);
  const [aspect, setAspect] = useState(16 / 9);
  const [error, setError] = useState<string | null>(null);
  const player = useEmbedPlayer(frame, video, start);
  const sendRef = useRef(player.send);
  sendRef.current = player.send;
  const playback = usePlayback(
    "main",
    { pause: () => sendRef.current({ kind: "pause" }), play: () => sendRef.current({ kind: "play" }) },
    report,
  );

  useEffect(() => {
    playback.claim();
    call("video_embed_providers").then(
      (p) => setAspect(providerAspect(p, video.provider)),
      () => undefined,
    );
    return () => {
      playback.release();
      call("media_local_state", { state: { present: false, playing: false } }).catch(() => undefined);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [video]);

  // What it plays, for the core's now-playing: on every change of play state, and every 5 s.
  const { playing, position, duration } = player.news;
  const lastSent = useRef(0);
  useEffect(() => {
    if (playing === undefined) return;
    const now = Date.now();
    lastSent.current = now;
    const state = { present: true, playing, title: video.title || "Video", position, duration };
    call("media_local_state", { state }).catch(() => undefined);
  }, [playing, video.title, position !== undefined && Math.floor(position / 5), duration]);

  // A streaming surface started: this player pauses.
  useEvent("media:source-started", (p) => {
    if (p.source !== "local") player.send({ kind: "pause" });
  });

  // The picture-in-picture window closed: play on from where it stopped.
  useEvent("pip:closed", () => {
    if (!popped) return;
    setPopped(false);
    call("pip_handoff_take").then(
      (s) => {
        const snap = readSnapshot(s);
        if (snap) player.send({ kind: "seek", value: snap.position });
        playback.claim();
      },
      () => playback.claim(),
    );
  });

  const popOut = () => {
    const snapshot = { video, position: position ?? start, playing: true, aspect };
    call("pip_open", { snapshot }).then(
      () => {
        setPopped(true);
        setError(null);
      },
      (e: unknown) => setError(`the video could not pop out: ${errorText(e)}`),
    );
  };

  return (
    <div className="local-player" data-testid="local-player">
      <div className="local-frame" style={{ aspectRatio: String(aspect) }}>
        {player.src && playback.started && (
          <iframe
            ref={frame}
            src={player.src}
            title={video.title || "Video"}
            allow="autoplay; encrypted-media; fullscreen; picture-in-picture"
            onLoad={player.loaded}
          />
        )}
        {popped && (
          <div className="local-popped" data-testid="local-popped">
            Playing in the picture-in-picture window
          </div>
        )}
      </div>
      <div className="local-bar">
        <span className="local-state" data-testid="local-state">
          {playback.waiting ? "waiting for playback…" : playing ? "playing" : "paused"} · {clock(position ?? null)}
        </span>
        <button className="button button-small" onClick={popOut} disabled={popped} data-testid="local-pop-out">
          Pop out
        </button>
        <button
          className="button button-small button-ghost"
          onClick={() => {
            setStart(0);
            onEnd();
          }}
          data-testid="local-stop"
        >
          Stop
        </button>
      </div>
      {error && (
        <div className="streaming-error" role="alert" data-testid="local-error">
          {error}
        </div>
      )}
    </div>
  );
}
