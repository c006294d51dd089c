// The project's environments edited in place: names, base URLs, protection
// and the default, saved whole; the core's answer is the new view.
import { useState } from "react";
import { call, errorText } from "../api";
import { envEditsOf, envsSaveArgs, maxEnvs, type ConfigView, type EnvEdit } from "../state/testsPanel";
import { Message, type Outcome } from "./Message";

export function EnvEditor({ config, onSaved, onCancel }: { config: ConfigView; onSaved: (c: ConfigView) => void; onCancel: () => void }) {
  const [rows, setRows] = useState<EnvEdit[]>(() => envEditsOf(config));
  // Untouched, the default is left to the core: kept while its env stays.
  const [defaultEnv, setDefaultEnv] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const edit = (i: number, patch: Partial<EnvEdit>) => setRows((r) => r.map((row, j) => (j === i ? { ...row, ...patch } : row)));
  const save = async () => {
    setBusy(true);
    setOutcome(null);
    try {
      onSaved((await call("orvane_envs_save", envsSaveArgs(config.projectRoot, rows, defaultEnv))) as ConfigView);
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="tp-env-editor"
      data-testid="tp-env-editor"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      {rows.map((r, i) => (
        <div key={i} className="tp-row tp-env-row" data-testid="tp-env-row">
          <input
            className="field field-small field-mono"
            value={r.name}
            placeholder="name"
            aria-label="Environment name"
            onChange={(e) => edit(i, { name: e.target.value })}
            data-testid="tp-env-name"
          />
          <input
            className="field field-small field-mono tp-grow"
            value={r.baseUrl}
            placeholder="https://…"
            aria-label="Base URL"
            onChange={(e) => edit(i, { baseUrl: e.target.value })}
            data-testid="tp-env-url"
          />
          <label className="tp-check">
            <input type="checkbox" checked={r.protected} onChange={(e) => edit(i, { protected: e.target.checked })} data-testid="tp-env-protected" />
            protected
          </label>
          <button
            type="button"
            className="button button-small button-ghost icon-button-danger"
            aria-label={`Remove ${r.name || "this environment"}`}
            onClick={() => setRows((x) => x.filter((_, j) => j !== i))}
            data-testid="tp-env-remove"
          >
            ×
          </button>
        </div>
      ))}
      <div className="tp-row">
        <button
          type="button"
          className="button button-small"
          disabled={rows.length >= maxEnvs}
          title={rows.length >= maxEnvs ? `At most ${maxEnvs} environments` : undefined}
          onClick={() => setRows((x) => [...x, { name: "", baseUrl: "", protected: false }])}
          data-testid="tp-env-add"
        >
          Add environment
        </button>
        <label className="tp-check">
          Default
          <select className="field field-small" value={defaultEnv ?? config.defaultEnv} onChange={(e) => setDefaultEnv(e.target.value)} data-testid="tp-env-default">
            <option value="">none</option>
            {rows
              .filter((r) => r.name)
              .map((r, i) => (
                <option key={`${r.name}-${i}`} value={r.name}>
                  {r.name}
                </option>
              ))}
          </select>
        </label>
        <span className="tp-spacer" />
        <button type="button" className="button button-small button-ghost" onClick={onCancel} disabled={busy}>
          Cancel
        </button>
        <button type="submit" className="button button-small button-primary" disabled={busy} data-testid="tp-env-save">
          {busy ? "Saving…" : "Save"}
        </button>
      </div>
      <Message outcome={outcome} testid="tp-env-error" />
    </form>
  );
}
