// The Tests panel: the projects Orvane knows, a project's configuration with
// its environments and credentials, and its saved tests with their history.
import { useCallback, useEffect, useState } from "react";
import { call, errorText, type FeatureSet } from "../api";
import {
  fieldState,
  historySummary,
  projectTitle,
  replayLive,
  replayOf,
  runTone,
  sortTests,
  type ConfigView,
  type CredentialView,
  type FieldInfo,
  type HistoryEntry,
  type ProjectInfo,
  type TestBrief,
} from "../state/testsPanel";
import { Collections } from "./Collections";
import { EnvEditor } from "./EnvEditor";
import { Message, when, type Outcome } from "./Message";
import { ReplayOptions, ReplayProgress } from "./Replay";
import { RunsList } from "./RunsList";
import type { TestRuns } from "./useTestRuns";

function SecretField({ root, credential, f, onChanged }: { root: string; credential: string; f: FieldInfo; onChanged: () => void }) {
  const [value, setValue] = useState("");
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const state = fieldState(f);
  const act = async (run: () => Promise<unknown>, done: string) => {
    setBusy(true);
    setOutcome(null);
    try {
      await run();
      setOutcome({ ok: true, text: done });
      setEditing(false);
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    } finally {
      // The typed value is dropped whatever happened.
      setValue("");
      setBusy(false);
      onChanged();
    }
  };
  return (
    <li className="tp-field" data-testid="tp-field" data-field={`${credential}.${f.field}`}>
      <span className="mono">{f.field}</span>
      <span className={`pill${f.set ? " pill-ok" : ""}`} data-testid="tp-field-state">
        {state.text}
      </span>
      {state.settable && !editing && (
        <span className="tp-actions">
          <button className="button button-small" onClick={() => setEditing(true)} disabled={busy} data-testid="tp-secret-edit">
            {f.set ? "Replace" : "Set"}
          </button>
          {f.set && (
            <button
              className="button button-small button-ghost icon-button-danger"
              onClick={() => void act(() => call("orvane_secret_clear", { projectRoot: root, credential, field: f.field }), "Cleared.")}
              disabled={busy}
              data-testid="tp-secret-clear"
            >
              Clear
            </button>
          )}
        </span>
      )}
      {editing && (
        <form
          className="tp-secret-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (value)
              void act(() => call("orvane_secret_set", { projectRoot: root, credential, field: f.field, value }), "Saved. Orvane will not show it again.");
          }}
        >
          <input
            className="field field-small"
            type="password"
            autoComplete="off"
            autoFocus
            value={value}
            onChange={(e) => setValue(e.target.value)}
            aria-label={`${credential} ${f.field}`}
            data-testid="tp-secret-value"
          />
          <button className="button button-small button-primary" type="submit" disabled={!value || busy} data-testid="tp-secret-save">
            Save
          </button>
          <button
            className="button button-small button-ghost"
            type="button"
            onClick={() => {
              setValue("");
              setEditing(false);
            }}
          >
            Cancel
          </button>
        </form>
      )}
      <Message outcome={outcome} testid="tp-secret-result" />
    </li>
  );
}

function Credentials({ root, list, onChanged }: { root: string; list: CredentialView[]; onChanged: () => void }) {
  if (list.length === 0) return <p className="muted">No credentials in .orvane/config.json.</p>;
  return (
    <ul className="tp-list">
      {list.map((c) => (
        <li key={c.name} className="tp-credential" data-testid="tp-credential">
          <div className="tp-row">
            <strong>{c.name}</strong>
            {c.username && <span className="muted">as {c.username}</span>}
            <span className={`pill${c.ready ? " pill-ok" : ""}`}>{c.ready ? "ready" : "missing a secret"}</span>
          </div>
          <ul className="tp-list">
            {c.fields.map((f) => (
              <SecretField key={f.field} root={root} credential={c.name} f={f} onChanged={onChanged} />
            ))}
          </ul>
        </li>
      ))}
    </ul>
  );
}

interface Ctx {
  features: FeatureSet;
  runs: TestRuns;
  // Replays ended so far: a new end reads the saved tests' last runs again.
  finished: number;
}

function TestRow({ t, root, config, ctx }: { t: TestBrief; root: string; config: ConfigView | null; ctx: Ctx }) {
  const [history, setHistory] = useState<HistoryEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const asked = ctx.runs.opened?.testId === t.id ? ctx.runs.opened : null;
  const open = history !== null || shown || !!asked;
  const replay = replayOf(ctx.runs.replays, t.id);
  const toggle = () => {
    setShown(false);
    if (history !== null) return setHistory(null);
    setShown(true);
    call("tests_history", { id: t.id, projectRoot: root, limit: 20 }).then(
      (h) => setHistory(h as HistoryEntry[]),
      (e: unknown) => setError(errorText(e)),
    );
  };
  const tone = runTone(t.lastRun?.status);
  return (
    <li className="tp-test" data-testid="tp-test" data-test-id={t.id}>
      <button className="tp-test-head" onClick={toggle} aria-expanded={open}>
        <span className={`tp-dot is-${tone}`} aria-hidden="true" />
        <span className="tp-test-name">{t.name}</span>
        {t.ticket && <span className="pill">{t.ticket}</span>}
        {t.temporary && <span className="pill">temporary</span>}
        <span className="muted">{t.lastRun ? `${t.lastRun.status} · ${when(t.lastRun.at)}` : "never run"}</span>
      </button>
      {error && <Message outcome={{ ok: false, text: error }} />}
      {ctx.features.replays && open && (
        <ReplayOptions
          key={asked ? `asked-${asked.ts}` : "own"}
          t={t}
          root={root}
          envs={config?.envs ?? []}
          defaultEnv={asked?.env ?? config?.defaultEnv ?? ""}
          busy={replayLive(replay)}
          onStarted={(r) => ctx.runs.started(t.id, r)}
        />
      )}
      {replay && <ReplayProgress r={replay} controls={ctx.features.replays} />}
      {history && (
        <div className="tp-history" data-testid="tp-history">
          <p className="muted">{historySummary(history).text}</p>
          <ul className="tp-list">
            {history.map((h) => (
              <li key={h.runId} className="tp-row">
                <span className={`tp-dot is-${runTone(h.status)}`} aria-hidden="true" />
                <span>{h.status}</span>
                <span className="muted">{when(h.at)}</span>
                <span className="muted">{(h.durationMs / 1000).toFixed(1)} s</span>
                {h.env && <span className="pill">{h.env}</span>}
              </li>
            ))}
          </ul>
        </div>
      )}
    </li>
  );
}

function Project({ p, onRemoved, report, ctx }: { p: ProjectInfo; onRemoved: () => void; report: (o: Outcome) => void; ctx: Ctx }) {
  const [config, setConfig] = useState<ConfigView | null>(null);
  const [editing, setEditing] = useState(false);
  const [tests, setTests] = useState<TestBrief[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    call("orvane_config_get", { projectRoot: p.root }).then(
      (c) => setConfig(c as ConfigView),
      (e: unknown) => setError(errorText(e)),
    );
    call("tests_list", { projectRoot: p.root }).then(
      (l) => setTests(sortTests(l as TestBrief[])),
      (e: unknown) => setError(errorText(e)),
    );
  }, [p.root]);
  useEffect(load, [load, ctx.finished]);
  const remove = () =>
    call("orvane_projects_remove", { root: p.root }).then(onRemoved, (e: unknown) => report({ ok: false, text: errorText(e) }));
  return (
    <section className="tp-project" data-testid="tp-project">
      <div className="tp-row">
        <h3 className="tp-title">{projectTitle(p)}</h3>
        {p.origin === "mcp" && <span className="pill">from an agent</span>}
        <span className="tp-spacer" />
        {p.origin === "user" && (
          <button className="button button-small button-ghost icon-button-danger" onClick={() => void remove()} data-testid="tp-remove">
            Remove
          </button>
        )}
      </div>
      <p className="muted mono tp-path">{p.root}</p>
      {error && <Message outcome={{ ok: false, text: error }} testid="tp-error" />}
      {config && (
        <>
          {config.warnings.map((w) => (
            <Message key={w} outcome={{ ok: false, text: w }} testid="tp-warning" />
          ))}
          {!config.hasConfig && !config.error && <p className="muted">No .orvane/config.json in this folder yet.</p>}
          <div className="tp-row">
            <h4 className="tp-sub">Environments</h4>
            <span className="tp-spacer" />
            {ctx.features.envsSave && !editing && (
              <button className="button button-small button-ghost" onClick={() => setEditing(true)} data-testid="tp-envs-edit">
                Edit
              </button>
            )}
          </div>
          {editing ? (
            <EnvEditor
              config={config}
              onSaved={(c) => {
                setConfig(c);
                setEditing(false);
              }}
              onCancel={() => setEditing(false)}
            />
          ) : config.envs.length === 0 ? (
            <p className="muted">None.</p>
          ) : (
            <ul className="tp-list" data-testid="tp-envs">
              {config.envs.map((e) => (
                <li key={e.name} className="tp-row">
                  <strong>{e.name}</strong>
                  <span className="mono muted">{e.baseUrl}</span>
                  {e.name === config.defaultEnv && <span className="pill pill-ok">default</span>}
                  {e.protected && <span className="pill">protected</span>}
                </li>
              ))}
            </ul>
          )}
          <h4 className="tp-sub">Credentials</h4>
          <Credentials root={p.root} list={config.credentials} onChanged={load} />
          <h4 className="tp-sub">Collections</h4>
          <Collections config={config} runs={ctx.runs.collections} onStarted={ctx.runs.collectionStarted} canRun={ctx.features.collections} />
        </>
      )}
      <h4 className="tp-sub">Saved tests</h4>
      {tests && tests.length === 0 && <p className="muted" data-testid="tp-no-tests">No saved tests. Agents save them with test_save.</p>}
      {tests && tests.length > 0 && (
        <ul className="tp-list" data-testid="tp-tests">
          {tests.map((t) => (
            <TestRow key={t.id} t={t} root={p.root} config={config} ctx={ctx} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function TestsPanel({ onClose, features, runs }: { onClose: () => void; features: FeatureSet; runs: TestRuns }) {
  const [projects, setProjects] = useState<ProjectInfo[] | null>(null);
  const [path, setPath] = useState("");
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const refresh = useCallback(() => {
    call("orvane_projects_list").then(
      (l) => setProjects(l as ProjectInfo[]),
      (e: unknown) => setOutcome({ ok: false, text: errorText(e) }),
    );
  }, []);
  useEffect(refresh, [refresh]);

  const add = async (root: string) => {
    setOutcome(null);
    try {
      await call("orvane_projects_add", { root });
      setPath("");
      setOutcome({ ok: true, text: "Project added." });
      refresh();
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    }
  };
  const choose = async () => {
    try {
      const picked = await call("plugin:dialog|open", { options: { directory: true, title: "Choose a project folder" } });
      const root = Array.isArray(picked) ? picked[0] : picked;
      if (root) await add(root);
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    }
  };
  // An agent's "show this test" picks its project.
  const askedRoot = runs.opened?.projectRoot;
  useEffect(() => {
    if (askedRoot) setSelected(askedRoot);
  }, [askedRoot, runs.opened]);
  const shown = projects?.find((p) => p.root === selected) ?? projects?.[0];
  const finished = Object.values(runs.replays).filter((r) => r.finished).length;

  return (
    <aside className="side-panel tp" data-testid="tests-panel" aria-label="Tests">
      <div className="side-head">
        <h2 className="side-title">Tests</h2>
        <button className="icon-button" aria-label="Close tests" onClick={onClose} data-testid="tests-close">
          ×
        </button>
      </div>
      <div className="tp-body">
        <form
          className="tp-add"
          onSubmit={(e) => {
            e.preventDefault();
            void add(path);
          }}
        >
          <input
            className="field field-small field-mono"
            placeholder="Paste a project folder"
            value={path}
            onChange={(e) => setPath(e.target.value)}
            aria-label="Project folder"
            data-testid="tp-path"
          />
          <button className="button button-small button-primary" type="submit" data-testid="tp-add">
            Add
          </button>
          <button className="button button-small" type="button" onClick={() => void choose()}>
            Choose…
          </button>
        </form>
        <Message outcome={outcome} testid="tp-result" />
        {projects && projects.length === 0 && <p className="muted">No projects yet. Add the folder of an app you test.</p>}
        {projects && projects.length > 1 && (
          <div className="tp-tabs">
            {projects.map((p) => (
              <button key={p.root} className={`button button-small button-ghost${p === shown ? " is-on" : ""}`} onClick={() => setSelected(p.root)}>
                {projectTitle(p)}
              </button>
            ))}
          </div>
        )}
        {shown && <Project key={shown.root} p={shown} onRemoved={refresh} report={setOutcome} ctx={{ features, runs, finished }} />}
        {features.runsList && <RunsList refreshKey={finished} />}
      </div>
    </aside>
  );
}
