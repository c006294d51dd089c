// The window's downloads: each with its progress, and "Show in folder" once it is saved.
import { useCallback, useEffect, useState } from "react";
import { call, errorText, on } from "../api";
import * as D from "../state/downloads";

export function useDownloads(report: (message: string) => void) {
  const [list, setList] = useState<D.Download[]>([]);
  useEffect(() => {
    const offs: (() => void)[] = [];
    let live = true;
    const keep = (p: Promise<() => void>) =>
      p.then(
        (fn) => (live ? offs.push(fn) : fn()),
        (e: unknown) => report(`Downloads cannot be followed: ${errorText(e)}`),
      );
    keep(on("download:started", ({ payload }) => payload && setList((l) => D.started(l, payload))));
    keep(on("download:progress", ({ payload }) => payload && setList((l) => D.progressed(l, payload))));
    keep(on("download:finished", ({ payload }) => payload && setList((l) => D.finished(l, payload))));
    keep(on("download:failed", ({ payload }) => payload && setList((l) => D.failed(l, payload))));
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, [report]);
  const dismiss = useCallback((id: string) => setList((l) => D.dismiss(l, id)), []);
  return { list, dismiss };
}

export function Downloads({
  downloads,
  report,
}: {
  downloads: ReturnType<typeof useDownloads>;
  report: (message: string) => void;
}) {
  if (!downloads.list.length) return null;
  return (
    <div className="downloads" data-testid="downloads">
      {downloads.list.map((d) => (
        <div key={d.id} className={`notice download download-${d.state}`} data-testid="download">
          <span className="notice-text">
            <span className="download-name">{d.name || "Download refused"}</span>{" "}
            <span className="download-status">{D.progressText(d)}</span>
            {d.state === "running" && d.total ? (
              <progress className="download-progress" max={d.total} value={d.received} />
            ) : null}
          </span>
          {d.state === "done" && (
            <button
              className="download-show"
              onClick={() =>
                call("plugin:opener|reveal_item_in_dir", { path: d.path }).catch((e: unknown) => report(errorText(e)))
              }
            >
              Show in folder
            </button>
          )}
          <button className="notice-close" onClick={() => downloads.dismiss(d.id)} aria-label="Dismiss">
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
