// The recorded test runs, newest first, each opened as its report or shown
// in its folder.
import { useCallback, useEffect, useState } from "react";
import { call, errorText } from "../api";
import { briefStatus, runTone, type RunBrief } from "../state/testsPanel";
import { Message, seconds, when, type Outcome } from "./Message";

export function RunsList({ refreshKey }: { refreshKey: number }) {
  const [runs, setRuns] = useState<RunBrief[] | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const load = useCallback(() => {
    call("devtools_test_runs_list", { limit: 50 }).then(
      (l) => setRuns(l as RunBrief[]),
      (e: unknown) => setOutcome({ ok: false, text: errorText(e) }),
    );
  }, []);
  useEffect(load, [load, refreshKey]);
  const open = (id: string, reveal: boolean) => {
    setOutcome(null);
    call("devtools_test_run_open", { id, reveal }).catch((e: unknown) => setOutcome({ ok: false, text: errorText(e) }));
  };
  return (
    <section className="tp-runs" data-testid="tp-runs">
      <div className="tp-row">
        <h4 className="tp-sub">Recent runs</h4>
        <span className="tp-spacer" />
        <button className="button button-small button-ghost" onClick={load} data-testid="tp-runs-refresh">
          Refresh
        </button>
      </div>
      <Message outcome={outcome} testid="tp-runs-error" />
      {runs && runs.length === 0 && <p className="muted">No test runs yet.</p>}
      {runs && runs.length > 0 && (
        <ul className="tp-list">
          {runs.map((b) => (
            <li key={b.id} className="tp-run-row" data-testid="tp-run-row" data-run-id={b.id} data-status={briefStatus(b)}>
              <div className="tp-row">
                <span className={`tp-dot is-${runTone(briefStatus(b))}`} aria-hidden="true" />
                <span className="tp-test-name">{b.name}</span>
                <button className="button button-small" onClick={() => open(b.id, false)} data-testid="tp-run-open">
                  Open
                </button>
                <button className="button button-small button-ghost" onClick={() => open(b.id, true)} data-testid="tp-run-reveal">
                  Show
                </button>
              </div>
              <div className="tp-row muted tp-run-meta">
                <span>{briefStatus(b)}</span>
                {b.env && <span className="pill">{b.env}</span>}
                <span>{when(b.startedAt)}</span>
                <span>{seconds(b.durationMs)}</span>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
