import { useEffect, useState } from "react";
import { call, errorText } from "../api";
import type { ReleaseEntry, WhatsNew } from "../records";
import { Sparkle } from "./icons";

// The notice of a new version, shown until the user opens or dismisses it.
export function WhatsNewBanner({ onOpen, report }: { onOpen: () => void; report: (m: string) => void }) {
  const [pending, setPending] = useState<WhatsNew | null>(null);
  useEffect(() => {
    let live = true;
    call("whats_new_pending").then(
      (w) => live && setPending(w && w.entries.length ? w : null),
      (e: unknown) => live && report(`What's new could not be read: ${errorText(e)}`),
    );
    return () => {
      live = false;
    };
  }, [report]);
  if (!pending) return null;
  const dismiss = () => {
    setPending(null);
    call("whats_new_dismiss").catch((e: unknown) => report(`What's new could not be dismissed: ${errorText(e)}`));
  };
  const first = pending.entries[0]?.sections[0]?.items[0];
  return (
    <div className="notice notice-news" role="status" data-testid="whats-new-banner">
      <Sparkle className="notice-icon" />
      <span className="notice-text">
        <strong>Orvane {pending.currentVersion}</strong>
        {pending.previousVersion ? ` — updated from ${pending.previousVersion}` : ""}
        {first ? ` · ${first}` : ""}
      </span>
      <button
        className="button button-small"
        onClick={() => {
          onOpen();
          dismiss();
        }}
        data-testid="whats-new-open"
      >
        See what's new
      </button>
      <button className="notice-close" onClick={dismiss} aria-label="Dismiss what's new">
        ×
      </button>
    </div>
  );
}

export function ReleaseNotes({ entries }: { entries: ReleaseEntry[] }) {
  return (
    <div className="releases">
      {entries.map((r) => (
        <article key={r.version} className="release">
          <header className="release-head">
            <span className="release-version">{r.version}</span>
            {r.date && <span className="release-date">{r.date}</span>}
          </header>
          {r.sections.map((s, i) => (
            <div key={i} className="release-section">
              <div className="release-section-title">{s.title}</div>
              <ul>
                {s.items.map((item, j) => (
                  <li key={j}>{item}</li>
                ))}
              </ul>
            </div>
          ))}
        </article>
      ))}
    </div>
  );
}
