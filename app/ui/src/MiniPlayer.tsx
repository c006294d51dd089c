// The picture-in-picture window: it takes the hand-off at load, holds its
// window to the video's aspect, claims playback and yields it when asked,
// and leaves its position for the main window when it closes.
import { useEffect, useRef, useState } from "react";
import { call, errorText } from "./api";
import { useEmbedPlayer, usePlayback } from "./media";
import { readSnapshot, type Snapshot } from "./state/player";

export function MiniPlayer() {
  const [snap, setSnap] = useState<Snapshot | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const player = useEmbedPlayer(frame, snap?.video ?? null, snap?.position ?? 0);
  const sendRef = useRef(player.send);
  sendRef.current = player.send;
  const report = (m: string) => setError(m);
  const playback = usePlayback(
    "pip",
    { pause: () => sendRef.current({ kind: "pause" }), play: () => sendRef.current({ kind: "play" }) },
    report,
  );

  useEffect(() => {
    call("pip_handoff_take").then(
      (s) => {
        const found = readSnapshot(s);
        setSnap(found);
        if (!found) return;
        call("pip_set_aspect", { ratio: found.aspect }).catch((e: unknown) => setError(errorText(e)));
        playback.claim();
      },
      (e: unknown) => {
        setSnap(null);
        setError(errorText(e));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Where it is, for the main window to play on from.
  const { playing, position } = player.news;
  useEffect(() => {
    if (!snap || position === undefined) return;
    const snapshot = { ...snap, position, playing: playing !== false };
    call("pip_handoff_put", { snapshot }).catch(() => undefined);
  }, [snap, playing, position !== undefined && Math.floor(position / 2)]);

  const title = snap?.video.title || "Video";
  return (
    <main className="pip" data-testid="pip">
      {snap === undefined ? null : snap === null ? (
        <div className="pip-empty" data-testid="pip-empty">
          <span className="pip-brand">Orvane Mini TV</span>
          <span className="pip-title">Nothing to play</span>
        </div>
      ) : (
        <>
          {player.src && playback.started && (
            <iframe
              ref={frame}
              className="pip-frame"
              src={player.src}
              title={title}
              allow="autoplay; encrypted-media; fullscreen; picture-in-picture"
              onLoad={player.loaded}
            />
          )}
          {playback.waiting && (
            <div className="pip-note" data-testid="pip-waiting">
              Waiting for the main window to hand over…
            </div>
          )}
          <button className="pip-close" aria-label="Close" title="Close" onClick={() => void call("pip_close")} data-testid="pip-close">
            ×
          </button>
        </>
      )}
      {error && (
        <div className="pip-error" role="alert" data-testid="pip-error">
          {error}
        </div>
      )}
    </main>
  );
}
