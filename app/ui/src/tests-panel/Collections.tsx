// A project's collections: run one against an env, follow its counters and
// tests live, stop it, and open its report.
import { useState } from "react";
import { call, errorText } from "../api";
import {
  collectionCounts,
  collectionRunOf,
  isCollectionRecord,
  runTone,
  type CollectionRuns,
  type ConfigView,
} from "../state/testsPanel";
import { Message, seconds, type Outcome } from "./Message";

type Started = (collectionId: string, collectionRunId: string) => void;

function CollectionRow({ root, c, envs, defaultEnv, runs, onStarted }: {
  root: string;
  c: ConfigView["collections"][number];
  envs: ConfigView["envs"];
  defaultEnv: string;
  runs: CollectionRuns;
  onStarted: Started;
}) {
  const [env, setEnv] = useState(defaultEnv);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const run = collectionRunOf(runs, c.id);
  const runId = run?.collectionRunId;
  const record = isCollectionRecord(run) ? run : undefined;
  const live = !!run && (!record || record.status === "running");
  const act = async (what: () => Promise<unknown>) => {
    setBusy(true);
    setOutcome(null);
    try {
      await what();
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  const start = () =>
    act(async () => {
      const args: { projectRoot: string; collectionId: string; env?: string } = { projectRoot: root, collectionId: c.id };
      if (env) args.env = env;
      const { collectionRunId } = (await call("tests_collection_run", args)) as { collectionRunId: string };
      onStarted(c.id, collectionRunId);
    });
  return (
    <li className="tp-collection" data-testid="tp-collection" data-collection-id={c.id} data-status={record?.status ?? (run ? "starting" : "")}>
      <div className="tp-row">
        <strong>{c.name || c.id}</strong>
        <span className="muted">{c.tests.length === 1 ? "1 test" : `${c.tests.length} tests`}</span>
        <span className="tp-spacer" />
        {!live && envs.length > 0 && (
          <select className="field field-small" value={env} onChange={(e) => setEnv(e.target.value)} aria-label="Env" data-testid="tp-collection-env">
            {envs.map((e) => (
              <option key={e.name} value={e.name}>
                {e.name}
              </option>
            ))}
          </select>
        )}
        {live ? (
          <button
            className="button button-small icon-button-danger"
            disabled={busy}
            onClick={() => void act(() => call("tests_collection_stop", { collectionRunId: runId! }))}
            data-testid="tp-collection-stop"
          >
            Stop
          </button>
        ) : (
          <button className="button button-small button-primary" disabled={busy} onClick={() => void start()} data-testid="tp-collection-run">
            ▶ Run
          </button>
        )}
      </div>
      {record && (
        <div className="tp-collection-run" data-testid="tp-collection-live">
          <p className="tp-row">
            <span className={`tp-dot is-${runTone(record.status)}`} aria-hidden="true" />
            <strong data-testid="tp-collection-state">{record.status}</strong>
            <span className="muted" data-testid="tp-collection-counts">
              {collectionCounts(record)}
            </span>
            {record.env && <span className="pill">{record.env}</span>}
            {record.status !== "running" && <span className="muted">{seconds(record.durationMs)}</span>}
          </p>
          <ol className="tp-steps">
            {record.perTest.map((t, i) => (
              <li key={`${t.id}-${i}`} className="tp-row" data-testid="tp-collection-test" data-status={t.status}>
                <span className={`tp-dot is-${runTone(t.status === "pending" ? undefined : t.status)}`} aria-hidden="true" />
                <span>{t.name}</span>
                <span className="muted">{t.status}</span>
                {t.reason && <span className="tp-error-text">{t.reason}</span>}
              </li>
            ))}
          </ol>
          {record.reportId && (
            <div className="tp-row">
              <button
                className="button button-small"
                onClick={() => void act(() => call("tests_open_collection_report", { reportId: record.reportId! }))}
                data-testid="tp-collection-report"
              >
                Open report
              </button>
              <button
                className="button button-small button-ghost"
                onClick={() => void act(() => call("tests_open_collection_report", { reportId: record.reportId!, reveal: true }))}
              >
                Show in folder
              </button>
            </div>
          )}
        </div>
      )}
      <Message outcome={outcome} testid="tp-collection-error" />
    </li>
  );
}

export function Collections({ config, runs, onStarted, canRun }: { config: ConfigView; runs: CollectionRuns; onStarted: Started; canRun: boolean }) {
  if (config.collections.length === 0) return <p className="muted">No collections in .orvane/config.json.</p>;
  return (
    <ul className="tp-list" data-testid="tp-collections">
      {config.collections.map((c) =>
        canRun ? (
          <CollectionRow key={c.id} root={config.projectRoot} c={c} envs={config.envs} defaultEnv={config.defaultEnv} runs={runs} onStarted={onStarted} />
        ) : (
          <li key={c.id} className="tp-row" data-testid="tp-collection">
            <strong>{c.name || c.id}</strong>
            <span className="muted">{c.tests.join(", ")}</span>
          </li>
        ),
      )}
    </ul>
  );
}
