import { useEffect, useState } from "react";
import { listen, type UnlistenFn } from "./bridge";

interface NowPlaying {
  title?: string;
}

export function MiniPlayer() {
  const [title, setTitle] = useState<string>("Nothing playing");
  useEffect(() => {
    let unlisten: UnlistenFn | undefined;
    let live = true;
    listen<NowPlaying>("streaming:nowplaying", ({ payload }) => {
      if (payload?.title) setTitle(payload.title);
    }).then(
      (fn) => (live ? (unlisten = fn) : fn()),
      () => undefined,
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  return (
    <main className="pip">
      <span className="pip-brand">Orvane Mini TV</span>
      <span className="pip-title">{title}</span>
    </main>
  );
}
