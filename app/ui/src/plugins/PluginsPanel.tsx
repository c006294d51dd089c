// Settings → Plugins: a card per local plugin, pairing with the plugin's
// code, and now playing with the queue from a connected music or video plugin.
import { useCallback, useEffect, useState } from "react";
import { call, on } from "../api";
import * as P from "../state/plugins";
import "./plugins.css";

type Audit = { ts: number; tool: string; ok: boolean; error?: string };

function useNow(active: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return;
    const t = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(t);
  }, [active]);
  return now;
}

function PairDialog({ plugin, onDone }: { plugin: P.PluginSummary; onDone: () => void }) {
  const [pairing, setPairing] = useState<P.Pairing>(() => P.choose(plugin));
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const now = useNow(pairing.phase === "code");
  const shown = P.tick(pairing, now);
  const begin = async () => {
    setBusy(true);
    try {
      const r = (await call("plugin_pair_begin", { pluginId: plugin.id, scopes: pairing.scopes })) as {
        pairingId: string;
        expiresIn: number;
      };
      setPairing((p) => P.started(p, r.pairingId, r.expiresIn, Date.now()));
      setCode("");
    } catch (e) {
      setPairing((p) => ({ phase: "expired", pluginId: p.pluginId, scopes: p.scopes, note: P.pluginFailure(e).message }));
    } finally {
      setBusy(false);
    }
  };
  const complete = async () => {
    if (shown.phase !== "code") return;
    setBusy(true);
    try {
      await call("plugin_pair_complete", { pluginId: plugin.id, pairingId: shown.pairingId, code, scopes: shown.scopes });
      onDone();
    } catch (e) {
      setPairing((p) => P.refused(p, P.pluginFailure(e)));
      setCode("");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="plugin-pair" role="dialog" aria-label={`Connect ${plugin.name}`} data-testid="plugin-pair">
      {shown.phase === "choosing" && (
        <>
          <p>Orvane asks {plugin.name} for:</p>
          {plugin.offeredScopes.map((s) => (
            <label key={s} className="plugin-scope">
              <input
                type="checkbox"
                checked={shown.scopes.includes(s)}
                onChange={() => setPairing((p) => P.toggleScope(p, s))}
                data-testid={`plugin-scope-${s}`}
              />
              {s}
            </label>
          ))}
          <button disabled={busy || shown.scopes.length === 0} onClick={begin} data-testid="plugin-pair-begin">
            Continue
          </button>
        </>
      )}
      {shown.phase === "code" && (
        <>
          <p>Type the code {plugin.name} shows. {P.secondsLeft(shown, now)} s left.</p>
          <input
            inputMode="numeric"
            maxLength={6}
            value={code}
            onChange={(e) => setCode(e.target.value.trim())}
            aria-label="Pairing code"
            data-testid="plugin-pair-code"
          />
          <button disabled={busy || !P.validCode(code)} onClick={complete} data-testid="plugin-pair-complete">
            Connect
          </button>
          {shown.note && <p className="plugin-note" data-testid="plugin-pair-note">{shown.note}</p>}
        </>
      )}
      {shown.phase === "expired" && (
        <>
          <p className="plugin-note" data-testid="plugin-pair-note">{shown.note}</p>
          <button onClick={begin} disabled={busy} data-testid="plugin-pair-restart">
            Start again
          </button>
        </>
      )}
      <button onClick={onDone} data-testid="plugin-pair-cancel">
        Cancel
      </button>
    </div>
  );
}

function NowPlayingCard({ plugin, np, onError }: { plugin: P.PluginSummary; np: P.NowPlaying; onError: (m: string) => void }) {
  const now = useNow(np.playing);
  const at = P.positionAt(np, now);
  const verbs = P.controls(plugin, np);
  const control = async (verb: string) => {
    const confirmNeeded = plugin.endpoints.find((e) => e.action === "playback.control")?.confirm;
    if (confirmNeeded && !window.confirm(`Send "${verb}" to ${plugin.name}?`)) return;
    try {
      await call("plugin_action", { pluginId: plugin.id, action: "playback.control", params: { action: verb } });
    } catch (e) {
      onError(P.pluginFailure(e).message);
    }
  };
  const shown = verbs.filter((v) => ["previous", "toggle", "play", "pause", "next"].includes(v));
  return (
    <div className="plugin-now" data-testid={`plugin-now-${plugin.id}`}>
      {np.cover && <img className="plugin-cover" src={np.cover} alt="" />}
      <div>
        <div className="plugin-title" data-testid="plugin-now-title">{np.title}</div>
        {np.creator && <div className="plugin-creator">{np.creator}</div>}
        {at !== null && (
          <div className="plugin-position" data-testid="plugin-now-position">
            {P.clock(at)}
            {np.durationS !== null && ` / ${P.clock(np.durationS)}`}
          </div>
        )}
        <div className="plugin-controls">
          {shown
            .filter((v) => !(v === "play" && np.playing) && !(v === "pause" && !np.playing))
            .map((v) => (
              <button key={v} onClick={() => control(v)} data-testid={`plugin-control-${v}`}>
                {v}
              </button>
            ))}
        </div>
      </div>
    </div>
  );
}

function QueueList({ queue }: { queue: { items: P.QueueItem[]; more: number } }) {
  return (
    <div className="plugin-queue" data-testid="plugin-queue">
      <div className="plugin-queue-head">Up next</div>
      <ol>
        {queue.items.map((item, i) => (
          <li key={i} data-testid="plugin-queue-item">
            {item.cover && <img className="plugin-queue-cover" src={item.cover} alt="" />}
            <span className="plugin-queue-title">{item.title}</span>
            {item.creator && <span className="plugin-creator"> {item.creator}</span>}
            {item.durationS !== null && <span className="plugin-queue-duration"> {P.clock(item.durationS)}</span>}
          </li>
        ))}
      </ol>
      {queue.more > 0 && <div className="plugin-note">and {queue.more} more</div>}
    </div>
  );
}

function PluginCard({
  plugin,
  state,
  queue,
  onChanged,
}: {
  plugin: P.PluginSummary;
  state: unknown;
  queue: unknown;
  onChanged: () => void;
}) {
  const [pairing, setPairing] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [audit, setAudit] = useState<Audit[]>([]);
  const np = P.isMedia(plugin.type) ? P.nowPlaying(state, Date.now()) : null;
  const upNext = P.isMedia(plugin.type) && plugin.paired ? P.queueItems(queue) : null;
  useEffect(() => {
    if (!plugin.paired) return;
    call("plugin_audit", { pluginId: plugin.id, limit: 5 })
      .then((lines) => setAudit(lines as Audit[]))
      .catch(() => setAudit([]));
  }, [plugin.id, plugin.paired, plugin.status]);
  const run = async (f: () => Promise<unknown>) => {
    setNote(null);
    try {
      await f();
      onChanged();
    } catch (e) {
      setNote(P.pluginFailure(e).message);
    }
  };
  const disconnect = () => {
    if (window.confirm(`Disconnect ${plugin.name}? Orvane forgets its token.`)) run(() => call("plugin_revoke", { pluginId: plugin.id }));
  };
  return (
    <div className="plugin-card" style={plugin.accent ? { borderColor: plugin.accent } : undefined} data-testid={`plugin-${plugin.id}`}>
      <div className="plugin-head">
        <strong>{plugin.name}</strong> <span>{plugin.type}</span> <span>{plugin.version}</span>{" "}
        <span className={`plugin-status is-${plugin.status}`} data-testid="plugin-status">
          {plugin.status}
        </span>
      </div>
      {plugin.message && <p className="plugin-note">{plugin.message}</p>}
      {plugin.paired && plugin.scopes.length > 0 && <p className="plugin-scopes">Granted: {plugin.scopes.join(", ")}</p>}
      {plugin.gaps.length > 0 && <p className="plugin-note">This plugin does not fully follow its type's contract.</p>}
      <div className="plugin-actions">
        {plugin.canLaunch && (
          <button onClick={() => run(() => call("plugin_launch", { pluginId: plugin.id }))} data-testid="plugin-launch">
            Start
          </button>
        )}
        {plugin.status !== "absent" && (
          <button onClick={() => setPairing(true)} data-testid="plugin-connect">
            {plugin.paired ? "Reconnect" : "Connect"}
          </button>
        )}
        {plugin.paired && (
          <button onClick={disconnect} data-testid="plugin-disconnect">
            Disconnect
          </button>
        )}
        {plugin.paired && P.isMedia(plugin.type) && (
          <label>
            <input
              type="checkbox"
              checked={plugin.options.pauseOrvaneVideo === true}
              onChange={(e) =>
                run(() => call("plugin_set_option", { pluginId: plugin.id, key: "pauseOrvaneVideo", value: e.target.checked }))
              }
              data-testid="plugin-pause-video"
            />
            Pause Orvane's video when this plays
          </label>
        )}
      </div>
      {pairing && (
        <PairDialog
          plugin={plugin}
          onDone={() => {
            setPairing(false);
            onChanged();
          }}
        />
      )}
      {np && <NowPlayingCard plugin={plugin} np={np} onError={setNote} />}
      {upNext && upNext.items.length > 0 && <QueueList queue={upNext} />}
      {note && (
        <p className="plugin-note" role="alert" data-testid="plugin-error">
          {note}
        </p>
      )}
      {audit.length > 0 && (
        <ul className="plugin-audit">
          {audit.map((l) => (
            <li key={`${l.ts}-${l.tool}`}>
              {new Date(l.ts).toLocaleTimeString()} {l.tool} {l.ok ? "ok" : l.error}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function PluginsPanel() {
  const [plugins, setPlugins] = useState<P.PluginSummary[]>([]);
  const [states, setStates] = useState<Record<string, unknown>>({});
  const [queues, setQueues] = useState<Record<string, unknown>>({});
  const [error, setError] = useState<string | null>(null);
  const reload = useCallback(() => {
    call("plugins_list")
      .then((list) => {
        setPlugins(list as P.PluginSummary[]);
        setError(null);
        for (const p of list as P.PluginSummary[])
          if (p.paired && P.isMedia(p.type))
            call("plugin_state", { pluginId: p.id })
              .then((s) => setStates((m) => ({ ...m, [p.id]: s })))
              .catch(() => undefined);
      })
      .catch((e) => setError(P.pluginFailure(e).message));
  }, []);
  useEffect(() => {
    reload();
    const offs = [
      on("plugin:presence", (e) => {
        // A queue lasts as long as the connection that sent it.
        if (e.payload.status !== "connected") setQueues((m) => ({ ...m, [e.payload.pluginId]: null }));
        reload();
      }),
      on("plugin:state", (e) => setStates((m) => ({ ...m, [e.payload.pluginId]: e.payload.state }))),
      on("plugin:queue", (e) => setQueues((m) => ({ ...m, [e.payload.pluginId]: e.payload.queue }))),
    ];
    return () => offs.forEach((o) => o.then((f) => f()));
  }, [reload]);
  return (
    <div className="plugins" data-testid="plugins">
      {error && <p className="plugin-note" role="alert">{error}</p>}
      {!error && plugins.length === 0 && <p>No local plugins are running.</p>}
      {plugins.map((p) => (
        <PluginCard key={p.id} plugin={p} state={states[p.id]} queue={queues[p.id]} onChanged={reload} />
      ))}
    </div>
  );
}
