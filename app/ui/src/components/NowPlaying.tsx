// The toolbar's now-playing control and its popover: cover, title, source,
// position and duration, play/pause, previous/next, seek and the mini player.
import { useState } from "react";
import type { NowPlayingView, Streaming } from "../media";
import { clock, isPlaying, positionAt } from "../state/nowplaying";
import { Popover } from "./Popover";

const glyph = { width: 16, height: 16, viewBox: "0 0 24 24", fill: "currentColor", "aria-hidden": true } as const;
export const PlayIcon = () => (
  <svg {...glyph}>
    <path d="M8 5.5v13l10.5-6.5z" />
  </svg>
);
export const PauseIcon = () => (
  <svg {...glyph}>
    <path d="M7 5h3.5v14H7zM13.5 5H17v14h-3.5z" />
  </svg>
);
const PrevIcon = () => (
  <svg {...glyph}>
    <path d="M6 5h2v14H6zM19 5.5v13L9.5 12z" />
  </svg>
);
const NextIcon = () => (
  <svg {...glyph}>
    <path d="M16 5h2v14h-2zM5 5.5v13L14.5 12z" />
  </svg>
);

interface Props {
  np: NowPlayingView;
  streaming: Streaming;
  cover: (on: boolean) => void;
}

export function NowPlayingControl({ np, streaming, cover }: Props) {
  const [open, setOpen] = useState(false);
  const r = np.state.record;
  if (!r) return null;
  const playing = isPlaying(np.state, np.now);
  const pos = positionAt(np.state, np.now);
  const source = r.surface === "window" ? `${r.serviceName} · its window` : r.serviceName;
  const canMini = r.surface === "mounted" && streaming.serviceId === r.serviceId;
  return (
    <div className="now-playing-wrap">
      <div className={`now-playing${playing ? " is-playing" : ""}`} data-testid="now-playing">
        <button
          type="button"
          className="icon-button np-toggle"
          aria-label={playing ? "Pause" : "Play"}
          title={playing ? `Pause ${r.title}` : `Play ${r.title}`}
          onClick={() => np.control({ action: playing ? "pause" : "play" })}
          data-testid="np-toolbar-toggle"
        >
          {playing ? <PauseIcon /> : <PlayIcon />}
        </button>
        <button type="button" className="np-label" onClick={() => setOpen((o) => !o)} aria-expanded={open} data-testid="np-open">
          <span className="np-label-title" data-testid="np-toolbar-title">
            {r.title}
          </span>
          <span className="np-label-source">{r.serviceName}</span>
        </button>
      </div>
      {open && (
        <Popover label="Now playing" className="np-popover" onClose={() => setOpen(false)} cover={cover}>
          <div className="np-head">
            {r.artwork ? (
              <img className="np-cover" src={r.artwork} alt="" referrerPolicy="no-referrer" />
            ) : (
              <div className="np-cover np-cover-empty" aria-hidden="true">
                {r.serviceName.slice(0, 1)}
              </div>
            )}
            <div className="np-text">
              <div className="np-title" data-testid="np-title">
                {r.title}
              </div>
              {r.artist && <div className="np-artist">{r.artist}</div>}
              <div className="np-source" data-testid="np-source">
                {source}
              </div>
            </div>
          </div>
          {r.live ? (
            <div className="np-live" data-testid="np-live">
              Live
            </div>
          ) : (
            <div className="np-seek">
              <span className="np-time" data-testid="np-position">
                {clock(pos)}
              </span>
              <input
                type="range"
                className="np-range"
                min={0}
                max={r.duration ?? Math.max(pos ?? 0, 1)}
                step={1}
                value={pos ?? 0}
                disabled={r.duration === null}
                aria-label="Position"
                onChange={(e) => np.control({ action: "seek", value: Number(e.target.value) })}
                data-testid="np-range"
              />
              <span className="np-time" data-testid="np-duration">
                {clock(r.duration)}
              </span>
            </div>
          )}
          <div className="np-buttons">
            <button type="button" className="icon-button" aria-label="Previous" title="Previous" onClick={() => np.control({ action: "prev" })} data-testid="np-prev">
              <PrevIcon />
            </button>
            <button
              type="button"
              className="icon-button np-main"
              aria-label={playing ? "Pause" : "Play"}
              title={playing ? "Pause" : "Play"}
              onClick={() => np.control({ action: playing ? "pause" : "play" })}
              data-testid="np-toggle"
            >
              {playing ? <PauseIcon /> : <PlayIcon />}
            </button>
            <button type="button" className="icon-button" aria-label="Next" title="Next" onClick={() => np.control({ action: "next" })} data-testid="np-next">
              <NextIcon />
            </button>
          </div>
          {canMini && (
            <div className="np-mini">
              {streaming.mini ? (
                <button type="button" className="button" onClick={() => { setOpen(false); streaming.exitMini(); }} data-testid="np-mini-exit">
                  Back from the mini player
                </button>
              ) : (
                <button type="button" className="button" onClick={() => { setOpen(false); streaming.enterMini(); }} data-testid="np-mini-enter">
                  Mini player
                </button>
              )}
            </div>
          )}
          {np.error && (
            <div className="np-error" role="alert" data-testid="np-error">
              {np.error}
            </div>
          )}
        </Popover>
      )}
    </div>
  );
}
