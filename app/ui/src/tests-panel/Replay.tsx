// Replaying one saved test: the options of a run, its controls, its steps as
// they tick, and its result with the report.
import { useState } from "react";
import { call, errorText } from "../api";
import {
  maxSlowMoMs,
  recordChoices,
  replayLive,
  runTone,
  summaryLine,
  type EnvInfo,
  type ReplayView,
  type RunStarted,
  type TestBrief,
} from "../state/testsPanel";
import { Message, type Outcome } from "./Message";

type Verb = "tests_pause" | "tests_resume" | "tests_step" | "tests_stop";

export function ReplayOptions({
  t,
  root,
  envs,
  defaultEnv,
  busy,
  onStarted,
}: {
  t: TestBrief;
  root: string;
  envs: EnvInfo[];
  defaultEnv: string;
  busy: boolean;
  onStarted: (r: RunStarted) => void;
}) {
  const [env, setEnv] = useState(t.env ?? defaultEnv);
  const [record, setRecord] = useState("");
  const [slowMo, setSlowMo] = useState("600");
  const [stepMode, setStepMode] = useState(false);
  const [starting, setStarting] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const slowMoMs = /^\d+$/.test(slowMo.trim()) ? Math.min(Number(slowMo), maxSlowMoMs) : null;
  const run = async () => {
    setStarting(true);
    setOutcome(null);
    try {
      const args: { id: string; projectRoot: string; stepMode: boolean; env?: string; record?: string; slowMoMs?: number } = { id: t.id, projectRoot: root, stepMode };
      if (env) args.env = env;
      if (record) args.record = record;
      if (slowMoMs !== null) args.slowMoMs = slowMoMs;
      onStarted((await call("tests_run", args)) as RunStarted);
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    } finally {
      setStarting(false);
    }
  };
  return (
    <div className="tp-run-options" data-testid="tp-run-options">
      <div className="tp-row">
        <label className="tp-check">
          Env
          <select className="field field-small" value={env} onChange={(e) => setEnv(e.target.value)} data-testid="tp-run-env">
            {envs.length === 0 && <option value="">none</option>}
            {envs.map((e) => (
              <option key={e.name} value={e.name}>
                {e.name}
                {e.protected ? " (protected)" : ""}
              </option>
            ))}
          </select>
        </label>
        <label className="tp-check">
          Record
          <select className="field field-small" value={record} onChange={(e) => setRecord(e.target.value)} data-testid="tp-run-record">
            <option value="">as saved ({t.record ?? "steps"})</option>
            {recordChoices.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
        </label>
        <label className="tp-check">
          Slow-mo
          <input
            className={`field field-small field-mono tp-num${slowMoMs === null ? " is-invalid" : ""}`}
            inputMode="numeric"
            value={slowMo}
            onChange={(e) => setSlowMo(e.target.value)}
            aria-label="Slow motion in milliseconds"
            data-testid="tp-run-slowmo"
          />
          ms
        </label>
        <label className="tp-check">
          <input type="checkbox" checked={stepMode} onChange={(e) => setStepMode(e.target.checked)} data-testid="tp-run-stepmode" />
          step by step
        </label>
        <span className="tp-spacer" />
        <button
          className="button button-small button-primary"
          disabled={busy || starting || slowMoMs === null}
          onClick={() => void run()}
          data-testid="tp-run"
        >
          ▶ {starting ? "Starting…" : "Play"}
        </button>
      </div>
      <Message outcome={outcome} testid="tp-run-error" />
    </div>
  );
}

// `controls`: whether the core binds pause, resume, step and stop.
export function ReplayProgress({ r, controls }: { r: ReplayView; controls: boolean }) {
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [busy, setBusy] = useState(false);
  const live = replayLive(r);
  const control = async (verb: Verb) => {
    setBusy(true);
    setOutcome(null);
    try {
      await call(verb, { runId: r.runId });
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  const open = async (how: { reveal?: boolean; video?: boolean }) => {
    setOutcome(null);
    try {
      // The run record's id, once an event named it, finds the report of any
      // replay; the replay's own id only those started in this panel.
      await call("tests_open_report", { runId: r.reportId ?? r.runId, ...how });
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    }
  };
  const state = r.finished ? r.finished.status : r.paused ? "paused" : r.status;
  return (
    <div className="tp-replay" data-testid="tp-replay" data-run-id={r.runId} data-status={state}>
      <div className="tp-row">
        <span className={`tp-dot is-${runTone(state)}`} aria-hidden="true" />
        <strong data-testid="tp-replay-state">{state}</strong>
        {r.current && live && (
          <span className="muted" data-testid="tp-replay-step">
            step {r.current.index}: {r.current.name}
          </span>
        )}
        {r.startedBy && <span className="pill">started by {r.startedBy}</span>}
        <span className="tp-spacer" />
        {live && controls && (
          <span className="tp-actions">
            {r.paused ? (
              <button className="button button-small" disabled={busy} onClick={() => void control("tests_resume")} data-testid="tp-resume">
                Resume
              </button>
            ) : (
              <button className="button button-small" disabled={busy} onClick={() => void control("tests_pause")} data-testid="tp-pause">
                Pause
              </button>
            )}
            <button className="button button-small" disabled={busy} onClick={() => void control("tests_step")} data-testid="tp-step">
              Step
            </button>
            <button className="button button-small icon-button-danger" disabled={busy} onClick={() => void control("tests_stop")} data-testid="tp-stop">
              Stop
            </button>
          </span>
        )}
      </div>
      {r.steps.length > 0 && (
        <ol className="tp-steps" data-testid="tp-steps">
          {r.steps.map((s) => (
            <li key={s.index} className="tp-row" data-testid="tp-replay-step-row" data-status={s.status}>
              <span className={`tp-dot is-${runTone(s.status)}`} aria-hidden="true" />
              <span>{s.name}</span>
              {s.lastAction && (
                <span className="muted mono">
                  {s.lastAction.kind} {s.lastAction.label}
                  {s.lastAction.ok ? "" : " ✗"}
                </span>
              )}
              {s.error && <span className="tp-error-text">{s.error}</span>}
            </li>
          ))}
        </ol>
      )}
      {r.finished && (
        <div className="tp-result" data-testid="tp-replay-result">
          <p data-testid="tp-replay-summary">{summaryLine(r.finished.summary)}</p>
          {/* A stop the user asked for is the run's outcome, not an error. */}
          {r.finished.error && r.finished.status !== "stopped" && (
            <Message outcome={{ ok: false, text: r.finished.error }} testid="tp-replay-error" />
          )}
          <div className="tp-row">
            <button className="button button-small" onClick={() => void open({})} data-testid="tp-open-report">
              Open report
            </button>
            <button className="button button-small button-ghost" onClick={() => void open({ reveal: true })} data-testid="tp-reveal-report">
              Show in folder
            </button>
            {r.finished.video && (
              <button className="button button-small button-ghost" onClick={() => void open({ video: true })} data-testid="tp-open-video">
                Open recording
              </button>
            )}
          </div>
        </div>
      )}
      <Message outcome={outcome} testid="tp-replay-msg" />
    </div>
  );
}
