// The toolbar's media controls: what plays, and the streaming panel's button.
import type { NowPlayingView, Streaming } from "../media";
import { IconButton } from "./IconButton";
import { NowPlayingControl } from "./NowPlaying";

interface Props {
  np: NowPlayingView;
  streaming: Streaming;
  cover: (on: boolean) => void;
  panelOpen: boolean;
  onTogglePanel: () => void;
}

const StreamIcon = () => (
  <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" aria-hidden="true">
    <rect x="3" y="5" width="18" height="12" rx="2" />
    <path d="M10 8.5v5l4-2.5z" fill="currentColor" />
    <path d="M8 20h8" strokeLinecap="round" />
  </svg>
);

export function MediaButtons({ np, streaming, cover, panelOpen, onTogglePanel }: Props) {
  return (
    <>
      <NowPlayingControl np={np} streaming={streaming} cover={cover} />
      <IconButton
        label="Streaming"
        title="Streaming services"
        className={panelOpen ? "is-on" : undefined}
        pressed={panelOpen}
        onClick={onTogglePanel}
        testid="streaming-button"
      >
        <StreamIcon />
      </IconButton>
    </>
  );
}
