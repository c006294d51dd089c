import { useEffect, useState } from "react";
import { invoke } from "./bridge";

type CoreState = { kind: "waiting" } | { kind: "ok"; answer: string } | { kind: "error"; message: string };

function CoreStatus() {
  const [state, setState] = useState<CoreState>({ kind: "waiting" });
  useEffect(() => {
    let live = true;
    invoke<string>("ping", { value: 1 }).then(
      (answer) => live && setState({ kind: "ok", answer: String(answer) }),
      (error: unknown) => live && setState({ kind: "error", message: String(error) }),
    );
    return () => {
      live = false;
    };
  }, []);
  const text = state.kind === "waiting" ? "connecting…" : state.kind === "ok" ? state.answer : state.message;
  return (
    <p className={`status status-${state.kind}`} data-testid="core-status">
      <span className="status-dot" aria-hidden="true" />
      <span className="status-label">core</span>
      <span className="status-text">{text}</span>
    </p>
  );
}

export function App() {
  return (
    <main className="shell">
      <section className="hero">
        <svg className="mark" viewBox="0 0 64 64" aria-hidden="true">
          <circle cx="32" cy="32" r="22" fill="none" stroke="currentColor" strokeWidth="6" />
          <circle cx="32" cy="32" r="7" fill="currentColor" />
        </svg>
        <h1 className="title">Orvane</h1>
        <p className="tagline">AI-agent-driven browser</p>
      </section>
      <CoreStatus />
    </main>
  );
}
