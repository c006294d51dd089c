import { useCallback, useEffect, useRef, useState } from "react";
import { call, errorText } from "../api";
import { Result, Section } from "../components/Settings";
import { Check, Info } from "../components/icons";
import { useEvent } from "../media";
import {
  applyClientEvent,
  changeSummary,
  clientLabel,
  effectiveRunsKept,
  effectiveSlowApiMs,
  groupInactive,
  groupInfo,
  groupKeys,
  parseU32,
  scopes,
  SettingsSaver,
  withGroup,
  type ClientChange,
  type ClientTarget,
  type DevMcpStatus,
  type DevSettings,
} from "../state/devmode";

type Outcome = { ok: boolean; text: string } | null;

async function copyText(text: string) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    document.body.append(area);
    area.select();
    const ok = document.execCommand("copy");
    area.remove();
    if (!ok) throw new Error("the clipboard is not available");
  }
}

// A number field that keeps its text while typed and saves on Enter or leaving it.
function NumberField({
  label,
  value,
  effective,
  unit,
  onSave,
  testid,
}: {
  label: string;
  value: number;
  effective: number;
  unit: string;
  onSave: (v: number) => void;
  testid: string;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const parsed = parseU32(text);
  const commit = () => {
    if (parsed !== null && parsed !== value) onSave(parsed);
    else if (parsed === null) setText(String(value));
  };
  return (
    <label className="dev-number">
      <span className="dev-number-label">{label}</span>
      <input
        className={`field field-small field-mono${parsed === null ? " is-invalid" : ""}`}
        inputMode="numeric"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && commit()}
        aria-label={label}
        data-testid={testid}
      />
      <span className="muted">{unit}</span>
      {effective !== value && (
        <span className="pill" data-testid={`${testid}-effective`}>
          used as {effective}
        </span>
      )}
    </label>
  );
}

function StatusPanel({ status, onOutcome }: { status: DevMcpStatus; onOutcome: (o: Outcome) => void }) {
  const [copied, setCopied] = useState(false);
  const [busy, setBusy] = useState(false);
  const on_ = status.settings.enabled;
  const copy = () =>
    copyText(status.connectCommand).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1500);
      },
      (e: unknown) => onOutcome({ ok: false, text: `Could not copy: ${errorText(e)}` }),
    );
  const disconnect = async () => {
    setBusy(true);
    try {
      await call("devmcp_disconnect");
      onOutcome({ ok: true, text: "Every agent was disconnected. They need to reconnect to use Orvane again." });
    } catch (e) {
      onOutcome({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  const state = status.listening ? "Running" : on_ ? (status.error ? "Failed to start" : "Starting…") : "Off";
  return (
    <div className="dev-status" data-testid="devmode-status" data-listening={status.listening ? "true" : "false"}>
      <div className="dev-status-head">
        <span className={`dev-dot${status.listening ? " is-on" : status.error ? " is-bad" : ""}`} aria-hidden="true" />
        <strong data-testid="devmode-state">{state}</strong>
        {status.socketPath && <span className="muted mono dev-path">{status.socketPath}</span>}
      </div>
      {!status.platformSupported && (
        <Result outcome={{ ok: false, text: "This WebKitGTK is older than 2.40: agents cannot run scripts in pages." }} />
      )}
      {status.error && <Result outcome={{ ok: false, text: status.error }} testid="devmode-error" />}
      {status.bridgeWarning && <Result outcome={{ ok: false, text: status.bridgeWarning }} testid="devmode-bridge-warning" />}
      <div className="dev-connect">
        <span className="dev-number-label">Connect Claude Code</span>
        <code className="dev-command" data-testid="devmode-connect">
          {status.connectCommand}
        </code>
        <button className="button button-small" onClick={() => void copy()} data-testid="devmode-copy">
          {copied ? (
            <>
              <Check /> Copied
            </>
          ) : (
            "Copy"
          )}
        </button>
      </div>
      <div className="dev-clients-head">
        <span className="dev-number-label">Connected agents</span>
        <button
          className="button button-small button-ghost icon-button-danger"
          onClick={() => void disconnect()}
          disabled={busy || status.clients.length === 0}
          data-testid="devmode-disconnect"
        >
          Disconnect all
        </button>
      </div>
      {status.clients.length === 0 ? (
        <p className="muted" data-testid="devmode-no-clients">
          {status.listening ? "No agent is connected." : "Agents can connect while developer mode runs."}
        </p>
      ) : (
        <ul className="dev-clients" data-testid="devmode-clients">
          {status.clients.map((c) => (
            <li key={c.sessionId} data-testid="devmode-client">
              <span className="dev-dot is-on" aria-hidden="true" />
              <span>{clientLabel(c)}</span>
              <span className="muted">since {new Date(c.connectedAt).toLocaleTimeString()}</span>
            </li>
          ))}
        </ul>
      )}
      {status.auditLogPath && (
        <p className="muted dev-path">
          Every tool call is logged in <span className="mono">{status.auditLogPath}</span>
        </p>
      )}
    </div>
  );
}

function ClientRow({ t, onChanged }: { t: ClientTarget; onChanged: () => void }) {
  const [busy, setBusy] = useState<"install" | "uninstall" | null>(null);
  const [change, setChange] = useState<ClientChange | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async (what: "install" | "uninstall") => {
    setBusy(what);
    setError(null);
    setChange(null);
    try {
      setChange(await call(what === "install" ? "devmcp_client_install" : "devmcp_client_uninstall", { target: t.id }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
      onChanged();
    }
  };
  const state = !t.detected ? "Not found" : t.error ? "Unreadable" : !t.installed ? "Not set up" : t.upToDate ? "Set up" : "Set up, outdated";
  return (
    <div className="provider dev-client" data-testid="devmode-target" data-target={t.id}>
      <div className="provider-head">
        <div className="provider-name">
          <span className="provider-title">{t.name}</span>
          <span className="provider-id mono">{t.configPath}</span>
        </div>
        <span className={`pill${t.installed && t.upToDate ? " pill-ok" : ""}`} data-testid="devmode-target-state">
          {state}
        </span>
        <div className="provider-actions">
          <button
            className="button button-small"
            onClick={() => void run("install")}
            disabled={!!busy || !t.detected}
            data-testid="devmode-install"
          >
            {busy === "install" ? "Installing…" : t.installed && !t.upToDate ? "Update" : "Install"}
          </button>
          <button
            className="button button-small button-ghost icon-button-danger"
            onClick={() => void run("uninstall")}
            disabled={!!busy || !t.installed}
            data-testid="devmode-uninstall"
          >
            {busy === "uninstall" ? "Removing…" : "Uninstall"}
          </button>
        </div>
      </div>
      {t.method === "cli" && t.cliPath && <p className="muted dev-path">Changes go through {t.cliPath}.</p>}
      {!t.pathDocumented && <p className="muted dev-path">{t.name} does not document where it reads this file.</p>}
      {error ? (
        <Result outcome={{ ok: false, text: error }} testid="devmode-change-error" />
      ) : (
        t.error && <Result outcome={{ ok: false, text: t.error }} />
      )}
      {change && (
        <div className="dev-change" data-testid="devmode-change">
          <Result outcome={{ ok: true, text: changeSummary(change, t.name) }} />
          {change.backupPath && (
            <p className="muted dev-path" data-testid="devmode-backup">
              The previous file was kept as <span className="mono">{change.backupPath}</span>
            </p>
          )}
          {change.cliCommand && <code className="dev-command">{change.cliCommand.join(" ")}</code>}
          {change.note && (
            <p className="note" data-testid="devmode-note">
              <Info /> {change.note}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

export function DeveloperSettings() {
  // What the core last said, and the record being saved over it.
  const [confirmed, setConfirmed] = useState<DevMcpStatus | null>(null);
  const [draft, setDraft] = useState<DevSettings | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [targets, setTargets] = useState<ClientTarget[] | null>(null);
  const [targetsError, setTargetsError] = useState<string | null>(null);
  const shown = useRef<DevSettings | null>(null);
  const [saver] = useState(
    () =>
      new SettingsSaver(
        (settings) => call("devmcp_set_settings", { settings }),
        (st) => {
          setConfirmed(st);
          setDraft(null);
        },
        (e) => {
          setDraft(null);
          setOutcome({ ok: false, text: `The settings were not saved: ${errorText(e)}` });
        },
      ),
  );

  const take = useCallback((st: DevMcpStatus) => setConfirmed(saver.over(st)), [saver]);
  useEvent("devmcp:status", take);
  useEvent("devmcp:client", (e) => setConfirmed((c) => c && { ...c, clients: applyClientEvent(c.clients, e) }));

  const listTargets = useCallback(() => {
    call("devmcp_client_targets").then(
      (t) => {
        setTargets(t);
        setTargetsError(null);
      },
      (e: unknown) => setTargetsError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    call("devmcp_status").then(take, (e: unknown) => setOutcome({ ok: false, text: errorText(e) }));
    listTargets();
  }, [listTargets, take]);

  // A change applies to the newest record, which may be ahead of the last
  // render when two changes come quickly.
  const save = (change: (base: DevSettings) => DevSettings) => {
    const base = saver.latest ?? shown.current;
    if (!base) return;
    const next = change(base);
    setDraft(next);
    setOutcome(null);
    saver.save(next);
  };

  const status = confirmed && draft ? { ...confirmed, settings: draft } : confirmed;
  shown.current = status?.settings ?? null;
  const saving = draft !== null;
  const s = status?.settings;
  return (
    <Section
      title="Developer"
      intro="Let coding agents such as Claude Code drive the tabs you choose, through the orvane-mcp bridge. Nothing is reachable until you turn it on."
    >
      <div data-testid="devmode" data-saving={saving ? "true" : "false"}>
        {!s && !outcome && <p className="muted">Reading the developer settings…</p>}
        {s && status && (
          <>
            <label className="switch-row">
              <input
                type="checkbox"
                className="switch"
                checked={s.enabled}
                onChange={(e) => save((b) => ({ ...b, enabled: e.target.checked }))}
                data-testid="devmode-enabled"
              />
              <span>Let AI agents control shared tabs (MCP)</span>
            </label>
            <Result outcome={outcome} testid="devmode-result" />
            <StatusPanel status={status} onOutcome={setOutcome} />

            <h3 className="dev-subtitle">Which tabs agents may reach</h3>
            <div className="dev-scopes" role="radiogroup" aria-label="Scope">
              {scopes.map(([id, label, help]) => (
                <label key={id} className={`dev-choice${s.scope === id ? " is-active" : ""}`}>
                  <input
                    type="radio"
                    name="devmode-scope"
                    checked={s.scope === id}
                    onChange={() => save((b) => ({ ...b, scope: id }))}
                    data-testid={`devmode-scope-${id}`}
                  />
                  <span>
                    <strong>{label}</strong>
                    <span className="muted">{help}</span>
                  </span>
                </label>
              ))}
            </div>

            <h3 className="dev-subtitle">What agents may do</h3>
            <div className="dev-groups">
              {groupKeys.map((k) => {
                const [label, help] = groupInfo[k];
                return (
                  <label key={k} className="dev-group" data-testid={`devmode-group-${k}`}>
                    <input
                      type="checkbox"
                      className="switch"
                      checked={s.groups[k]}
                      onChange={(e) => save((b) => withGroup(b, k, e.target.checked))}
                    />
                    <span>
                      <strong>{label}</strong>
                      <span className="muted">{help}</span>
                      {groupInactive(s.groups, k) && <span className="pill">inactive without Scripts</span>}
                    </span>
                  </label>
                );
              })}
            </div>

            <h3 className="dev-subtitle">Capture and tools</h3>
            <div className="dev-numbers">
              <NumberField
                label="Slow request after"
                value={s.slowApiMs}
                effective={effectiveSlowApiMs(s.slowApiMs)}
                unit="ms"
                onSave={(v) => save((b) => ({ ...b, slowApiMs: v }))}
                testid="devmode-slow"
              />
              <NumberField
                label="Test runs kept"
                value={s.testRunsKeep}
                effective={effectiveRunsKept(s.testRunsKeep)}
                unit="runs"
                onSave={(v) => save((b) => ({ ...b, testRunsKeep: v }))}
                testid="devmode-runs"
              />
            </div>
            <label className="switch-row">
              <input
                type="checkbox"
                className="switch"
                checked={s.compactTools}
                onChange={(e) => save((b) => ({ ...b, compactTools: e.target.checked }))}
                data-testid="devmode-compact"
              />
              <span>Offer the compact tool list (fewer, broader tools for agents with small context)</span>
            </label>
          </>
        )}
        {!s && <Result outcome={outcome} testid="devmode-result" />}

        <h3 className="dev-subtitle">Coding clients</h3>
        <p className="muted">Add Orvane to a coding client's MCP servers. The client's file keeps everything else, and the old file is kept beside it.</p>
        {targetsError && <Result outcome={{ ok: false, text: targetsError }} testid="devmode-targets-error" />}
        {targets && (
          <div className="providers" data-testid="devmode-targets">
            {targets.map((t) => (
              <ClientRow key={t.id} t={t} onChanged={listTargets} />
            ))}
          </div>
        )}
      </div>
    </Section>
  );
}
