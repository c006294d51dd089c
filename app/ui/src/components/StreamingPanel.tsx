// The streaming panel: the services, opened as a tab of their own or in a
// window; the open one shown, hidden, shrunk or closed; and the interface's
// own player for a video link, which can pop out into its own window.
import { useState } from "react";
import type { Streaming } from "../media";
import { E2E_SERVICE_KEY, readExtraService, streamingServices, serviceName } from "../state/streaming";
import { videoFromPlayerUrl, type Video } from "../state/player";
import { IconButton } from "./IconButton";
import { Close } from "./icons";
import { LocalPlayer } from "./LocalPlayer";

interface Props {
  streaming: Streaming;
  pageUrl: string;
  onClose: () => void;
  report: (m: string) => void;
}

export function StreamingPanel({ streaming, pageUrl, onClose, report }: Props) {
  const open = streaming.serviceId;
  const [link, setLink] = useState("");
  const [video, setVideo] = useState<Video | null>(null);
  const [linkError, setLinkError] = useState<string | null>(null);
  const [services] = useState(() => {
    const extra = readExtraService(localStorage.getItem(E2E_SERVICE_KEY));
    return extra ? [...streamingServices, extra] : streamingServices;
  });

  const play = (url: string) => {
    const v = videoFromPlayerUrl(url.trim());
    if (!v) {
      setLinkError("not a player link of a known video provider");
      return;
    }
    setLinkError(null);
    setVideo(v);
  };

  return (
    <aside className="side-panel streaming-panel" aria-label="Streaming" data-testid="streaming-panel">
      <div className="side-head">
        <h2 className="side-title">Streaming</h2>
        <IconButton label="Close streaming" onClick={onClose} testid="streaming-close">
          <Close />
        </IconButton>
      </div>
      {open && (
        <div className="streaming-open" data-testid="streaming-open">
          <div className="streaming-open-name">
            {services.find((s) => s.id === open)?.name ?? serviceName(open)}
            <span className="streaming-open-state">
              {streaming.mini ? "mini player" : streaming.shown ? (streaming.busy ? "opening…" : "shown") : "hidden"}
            </span>
          </div>
          <div className="streaming-open-actions">
            {streaming.mini ? (
              <button className="button button-small" onClick={streaming.exitMini} data-testid="streaming-mini-exit">
                Back
              </button>
            ) : streaming.shown ? (
              <>
                <button className="button button-small button-ghost" onClick={streaming.hide} data-testid="streaming-hide">
                  Hide
                </button>
                <button className="button button-small button-ghost" onClick={streaming.enterMini} data-testid="streaming-mini-enter">
                  Mini player
                </button>
              </>
            ) : (
              <button className="button button-small" onClick={streaming.show} data-testid="streaming-show">
                Show
              </button>
            )}
            <button className="button button-small button-ghost" onClick={streaming.close} data-testid="streaming-tab-close">
              Close
            </button>
          </div>
        </div>
      )}
      {streaming.error && (
        <div className="streaming-error" role="alert" data-testid="streaming-error">
          <span>{streaming.error}</span>
          <button className="notice-close" onClick={streaming.dismissError} aria-label="Dismiss">
            ×
          </button>
        </div>
      )}
      <ul className="streaming-list">
        {services.map((s) => (
          <li key={s.id} className="streaming-row" data-testid={`streaming-${s.id}`}>
            <span className="streaming-badge" aria-hidden="true">
              {s.name.slice(0, 1)}
            </span>
            <span className="streaming-name">{s.name}</span>
            <button className="button button-small" onClick={() => streaming.open(s.id)} data-testid={`streaming-open-${s.id}`}>
              Open
            </button>
            <button className="button button-small button-ghost" onClick={() => streaming.openWindow(s.id)} data-testid={`streaming-window-${s.id}`}>
              Window
            </button>
          </li>
        ))}
      </ul>
      <div className="streaming-video">
        <h3 className="streaming-subtitle">Play a video link</h3>
        <form
          className="streaming-link"
          onSubmit={(e) => {
            e.preventDefault();
            play(link);
          }}
        >
          <input
            className="input"
            value={link}
            placeholder="https://player.vimeo.com/video/…"
            aria-label="Video link"
            onChange={(e) => setLink(e.target.value)}
            data-testid="video-link"
          />
          <button className="button button-small" type="submit" data-testid="video-play">
            Play
          </button>
        </form>
        {pageUrl && videoFromPlayerUrl(pageUrl) && (
          <button className="button button-small button-ghost" onClick={() => play(pageUrl)} data-testid="video-from-page">
            Play this page's video
          </button>
        )}
        {linkError && (
          <div className="streaming-error" role="alert" data-testid="video-link-error">
            {linkError}
          </div>
        )}
        {video && <LocalPlayer video={video} onEnd={() => setVideo(null)} report={report} />}
      </div>
    </aside>
  );
}
