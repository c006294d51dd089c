import { useCallback, useEffect, useState, type ReactNode } from "react";
import { call, errorText, on, type FeatureSet } from "../api";
import type {
  BrowserProfileInfo,
  ClearSiteDataResult,
  DownloadProgress,
  ResourcesSnapshot,
  SiteDataKind,
  UpdateStatus,
  WhatsNew,
} from "../records";
import { providers, replyText, type ProviderInfo } from "../state/providers";
import { shortcutList } from "../state/shortcuts";
import { tabTitle, type Tab } from "../state/tabs";
import { Alert, Box, Broom, Check, Close, Code, Gauge, Info, Key, Keyboard, Mark, Sparkle } from "./icons";
import { Services } from "./Services";
import { DeveloperSettings } from "../devmode/DeveloperSettings";
import { ReleaseNotes } from "./WhatsNew";
import { PluginsPanel } from "../plugins/PluginsPanel";

export type SectionId = "providers" | "services" | "updates" | "whatsnew" | "resources" | "sitedata" | "profiles" | "plugins" | "shortcuts" | "about" | "developer";

interface Props {
  section: SectionId;
  onSection: (s: SectionId) => void;
  onClose: () => void;
  features: FeatureSet;
  tabs: Tab[];
  activeTabId?: string;
  report: (m: string) => void;
}

type Outcome = { ok: boolean; text: string } | null;

export function Result({ outcome, testid }: { outcome: Outcome; testid?: string }) {
  if (!outcome) return null;
  return (
    <div className={`result${outcome.ok ? " is-ok" : " is-error"}`} role={outcome.ok ? "status" : "alert"} data-testid={testid}>
      {outcome.ok ? <Check /> : <Alert />}
      <span>{outcome.text}</span>
    </div>
  );
}

export function Section({ title, intro, children }: { title: string; intro?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h2 className="settings-title">{title}</h2>
      {intro && <p className="settings-intro">{intro}</p>}
      {children}
    </section>
  );
}

function ProviderRow({ p }: { p: ProviderInfo }) {
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const [mode, setMode] = useState<"key" | "test" | null>(null);
  const [key, setKey] = useState("");
  const [model, setModel] = useState(p.model);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);

  const refresh = useCallback(() => {
    call("byok_llm_has_key", { provider: p.id }).then(setHasKey, (e: unknown) =>
      setOutcome({ ok: false, text: errorText(e) }),
    );
  }, [p.id]);
  useEffect(refresh, [refresh]);

  const act = async (run: () => Promise<string>) => {
    setBusy(true);
    setOutcome(null);
    try {
      setOutcome({ ok: true, text: await run() });
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
      refresh();
    }
  };

  const save = () =>
    act(async () => {
      await call("secret_set", { scope: "byok", key: p.id, value: key });
      setKey("");
      setMode(null);
      return "Key saved to the system keyring.";
    });
  const test = () =>
    act(async () => {
      const answer = await call("byok_llm_complete", { provider: p.id, body: { model } });
      return replyText(answer, model);
    });
  const remove = () =>
    act(async () => {
      await call("secret_delete", { scope: "byok", key: p.id });
      return "Key deleted.";
    });

  const status = !p.needsKey ? (hasKey ? "Key stored (optional)" : "Runs locally, no key needed") : hasKey === null ? "…" : hasKey ? "Key stored" : "No key";
  return (
    <div className="provider" data-testid="provider" data-provider={p.id}>
      <div className="provider-head">
        <div className="provider-name">
          <span className="provider-title">{p.name}</span>
          <span className="provider-id">{p.id}</span>
        </div>
        <span className={`pill${hasKey ? " pill-ok" : ""}`} data-testid="provider-status">
          {status}
        </span>
        <div className="provider-actions">
          <button className="button button-small" onClick={() => setMode(mode === "key" ? null : "key")} disabled={busy}>
            <Key /> {hasKey ? "Replace key" : "Set key"}
          </button>
          <button className="button button-small" onClick={() => setMode(mode === "test" ? null : "test")} disabled={busy}>
            Test
          </button>
          <button
            className="button button-small button-ghost icon-button-danger"
            onClick={() => void remove()}
            disabled={busy || !hasKey}
            aria-label={`Delete the key of ${p.name}`}
          >
            Delete
          </button>
        </div>
      </div>
      {mode === "key" && (
        <form
          className="provider-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (key) void save();
          }}
        >
          <input
            className="field"
            type="password"
            value={key}
            onChange={(e) => setKey(e.target.value)}
            placeholder={`${p.name} API key`}
            autoComplete="off"
            autoFocus
            aria-label={`${p.name} API key`}
            data-testid="provider-key"
          />
          <button className="button button-primary" type="submit" disabled={!key || busy} data-testid="provider-save">
            Save key
          </button>
        </form>
      )}
      {mode === "test" && (
        <form
          className="provider-form"
          onSubmit={(e) => {
            e.preventDefault();
            void test();
          }}
        >
          <input
            className="field field-mono"
            value={model}
            onChange={(e) => setModel(e.target.value)}
            placeholder="Model id"
            aria-label={`Model of ${p.name}`}
            data-testid="provider-model"
          />
          <button className="button button-primary" type="submit" disabled={busy} data-testid="provider-test">
            {busy ? "Testing…" : "Send a test"}
          </button>
        </form>
      )}
      <Result outcome={outcome} testid="provider-result" />
    </div>
  );
}

function Providers() {
  return (
    <Section
      title="AI providers"
      intro="Bring your own key. Keys go straight to the system keyring; Orvane can use them but never shows them again."
    >
      <div className="providers">
        {providers.map((p) => (
          <ProviderRow key={p.id} p={p} />
        ))}
      </div>
    </Section>
  );
}

function Updates() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [installing, setInstalling] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);

  const check = async () => {
    setChecking(true);
    setOutcome(null);
    try {
      setStatus(await call("update_check"));
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    } finally {
      setChecking(false);
    }
  };

  const install = async (version: string) => {
    setInstalling(true);
    setProgress({ downloaded: 0, total: null });
    setOutcome(null);
    let off: (() => void) | undefined;
    try {
      off = await on("update://progress", ({ payload }) => setProgress(payload));
      await call("update_install", { expectedVersion: version });
      setOutcome({ ok: true, text: "Installed. Orvane restarts into the new version." });
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
      setProgress(null);
    } finally {
      off?.();
      setInstalling(false);
    }
  };

  const pct = progress?.total ? Math.min(100, (progress.downloaded / progress.total) * 100) : null;
  const unpacking = !!progress?.total && progress.downloaded >= progress.total;
  const a = status?.available;
  return (
    <Section title="Updates" intro={status ? `You are running Orvane ${status.current_version}.` : "Orvane checks for a newer release when you ask."}>
      <div className="row">
        <button className="button button-primary" onClick={() => void check()} disabled={checking || installing} data-testid="update-check">
          {checking ? "Checking…" : "Check for updates"}
        </button>
      </div>
      {status && (
        <div className="update-status" data-testid="update-status">
          {status.state === "up_to_date" && <Result outcome={{ ok: true, text: "Orvane is up to date." }} />}
          {(status.state === "unsupported" || status.state === "error") && (
            <Result
              outcome={{
                ok: false,
                text: `${status.state === "unsupported" ? "Updates are not available for this installation" : "The check failed"}${
                  status.detail ? `: ${status.detail}` : "."
                }`,
              }}
            />
          )}
          {a && (
            <div className="update-card">
              <div className="update-card-head">
                <Sparkle />
                <strong>Orvane {a.version}</strong>
                {a.date && <span className="muted">{a.date.slice(0, 10)}</span>}
              </div>
              {a.notes && <pre className="update-notes">{a.notes}</pre>}
              {status.requires_privileges && (
                <p className="muted">Installing asks for an administrator password: Orvane was installed as a system package.</p>
              )}
              <button className="button button-primary" onClick={() => void install(a.version)} disabled={installing}>
                {installing ? "Installing…" : `Install ${a.version}`}
              </button>
            </div>
          )}
        </div>
      )}
      {progress && (
        <div className="progress-wrap" data-testid="update-progress">
          <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct ?? undefined}>
            <div className={`progress-bar${pct === null ? " is-indeterminate" : ""}`} style={pct === null ? undefined : { width: `${pct}%` }} />
          </div>
          <div className="muted">
            {unpacking
              ? "Installing…"
              : `Downloaded ${formatBytes(progress.downloaded)}${progress.total ? ` of ${formatBytes(progress.total)}` : ""}`}
          </div>
        </div>
      )}
      <Result outcome={outcome} />
    </Section>
  );
}

function WhatsNewSection() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [notes, setNotes] = useState<WhatsNew | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  useEffect(() => {
    call("whats_new_get_enabled").then(setEnabled, (e: unknown) => setOutcome({ ok: false, text: errorText(e) }));
    call("whats_new_list", { limit: 20 }).then(setNotes, (e: unknown) => setOutcome({ ok: false, text: errorText(e) }));
  }, []);
  const toggle = (v: boolean) => {
    setEnabled(v);
    call("whats_new_set_enabled", { enabled: v }).catch((e: unknown) => {
      setEnabled(!v);
      setOutcome({ ok: false, text: errorText(e) });
    });
  };
  return (
    <Section title="What's new" intro="The release notes of every version.">
      <label className="switch-row">
        <input
          type="checkbox"
          className="switch"
          checked={!!enabled}
          disabled={enabled === null}
          onChange={(e) => toggle(e.target.checked)}
          data-testid="whats-new-toggle"
        />
        <span>Show what's new after an update</span>
      </label>
      <Result outcome={outcome} />
      {notes && <ReleaseNotes entries={notes.entries} />}
    </Section>
  );
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB"];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toFixed(v < 10 ? 1 : 0)} ${units[i]}`;
}

const kindNames: Record<string, string> = {
  main: "Interface",
  browser: "Tab",
  streaming: "Streaming",
  "app-window": "App window",
  pip: "Mini player",
  other: "Other",
};

function Resources({ tabs }: { tabs: Tab[] }) {
  const [snap, setSnap] = useState<ResourcesSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let off: (() => void) | undefined;
    let live = true;
    on("resources:update", ({ payload }) => setSnap(payload))
      .then(async (fn) => {
        if (!live) return fn();
        off = fn;
        await call("resources_watch", { intervalMs: 2000 });
      })
      .catch((e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
      off?.();
      call("resources_unwatch").catch(() => undefined);
    };
  }, []);
  const titles = new Map(tabs.map((t) => [t.id, tabTitle(t)]));
  return (
    <Section title="Resources" intro="What each part of Orvane costs, updated every two seconds.">
      {error && <Result outcome={{ ok: false, text: error }} />}
      {!snap && !error && <p className="muted">Measuring…</p>}
      {snap && (
        <>
          <div className="stats">
            <div className="stat">
              <span className="stat-value">{snap.tabs.length}</span>
              <span className="stat-label">webviews</span>
            </div>
            <div className="stat">
              <span className="stat-value">{snap.platformSupported ? formatBytes(snap.totals.footprintBytes) : "—"}</span>
              <span className="stat-label">memory</span>
            </div>
            <div className="stat">
              <span className="stat-value">{snap.totals.cpuPercent === null ? "—" : `${snap.totals.cpuPercent.toFixed(1)}%`}</span>
              <span className="stat-label">processor</span>
            </div>
          </div>
          <table className="table" data-testid="resources-table">
            <thead>
              <tr>
                <th>Webview</th>
                <th>Kind</th>
                <th>Process</th>
                <th className="num">Memory</th>
                <th className="num">CPU</th>
              </tr>
            </thead>
            <tbody>
              {snap.tabs.map((t) => (
                <tr key={t.label}>
                  <td>
                    {t.tabId ? titles.get(t.tabId) ?? t.tabId : t.label}
                    <span className="table-sub">{t.label}</span>
                  </td>
                  <td>{kindNames[t.kind] ?? t.kind}</td>
                  <td className="mono">{t.pid ?? "—"}</td>
                  <td className="num">{t.footprintBytes === null ? "—" : formatBytes(t.footprintBytes)}</td>
                  <td className="num">{t.cpuPercent === null ? "—" : `${t.cpuPercent.toFixed(1)}%`}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {snap.notes.map((n) => (
            <p key={n} className="note">
              <Info /> {n}
            </p>
          ))}
        </>
      )}
    </Section>
  );
}

const siteKinds: [SiteDataKind, string][] = [
  ["cookies", "Cookies"],
  ["localStorage", "Local storage"],
  ["sessionStorage", "Session storage"],
  ["indexedDB", "IndexedDB"],
  ["cache", "Cache"],
  ["serviceWorkers", "Service workers"],
];

function SiteData({ tabs, activeTabId }: { tabs: Tab[]; activeTabId?: string }) {
  const [tabId, setTabId] = useState(() => (tabs.some((t) => t.id === activeTabId) ? activeTabId! : tabs[0]?.id ?? ""));
  const [kinds, setKinds] = useState<Set<SiteDataKind>>(() => new Set());
  const [reload, setReload] = useState(true);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const clear = async () => {
    setBusy(true);
    setOutcome(null);
    try {
      const r: ClearSiteDataResult = await call("browser_tab_clear_site_data", {
        tabId,
        kinds: kinds.size ? [...kinds] : ["all"],
        reload,
      });
      setOutcome({
        ok: true,
        text: r.cleared.length
          ? `Cleared ${r.cleared.length === 1 ? "the data" : `${r.cleared.length} records`} of ${r.host}${r.reloaded ? " and reloaded the page" : ""}.`
          : `${r.host} had nothing stored${r.reloaded ? "; the page was reloaded" : ""}.`,
      });
    } catch (e) {
      setOutcome({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="Site data" intro="Clear what a site stored in its tab's profile: cookies, storage and caches.">
      {tabs.length === 0 ? (
        <p className="muted">Open a page first: site data belongs to the site of a tab.</p>
      ) : (
        <form
          className="stack"
          onSubmit={(e) => {
            e.preventDefault();
            void clear();
          }}
        >
          <label className="label">
            Tab
            <select className="field" value={tabId} onChange={(e) => setTabId(e.target.value)} data-testid="site-data-tab">
              {tabs.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.url}
                </option>
              ))}
            </select>
          </label>
          <div className="checks">
            <label className="check">
              <input type="checkbox" checked={kinds.size === 0} onChange={() => setKinds(new Set())} />
              Everything
            </label>
            {siteKinds.map(([k, name]) => (
              <label key={k} className="check">
                <input
                  type="checkbox"
                  checked={kinds.has(k)}
                  onChange={(e) =>
                    setKinds((s) => {
                      const n = new Set(s);
                      if (e.target.checked) n.add(k);
                      else n.delete(k);
                      return n;
                    })
                  }
                />
                {name}
              </label>
            ))}
          </div>
          <label className="check">
            <input type="checkbox" checked={reload} onChange={(e) => setReload(e.target.checked)} />
            Reload the page afterwards
          </label>
          <div className="row">
            <button className="button button-primary" type="submit" disabled={busy || !tabId} data-testid="site-data-clear">
              <Broom /> {busy ? "Clearing…" : "Clear site data"}
            </button>
          </div>
        </form>
      )}
      <Result outcome={outcome} testid="site-data-result" />
    </Section>
  );
}

function Profiles() {
  const [list, setList] = useState<BrowserProfileInfo[] | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const load = useCallback(() => {
    call("browser_profiles_list").then(setList, (e: unknown) => setOutcome({ ok: false, text: errorText(e) }));
  }, []);
  useEffect(load, [load]);
  const remove = (p: BrowserProfileInfo) => {
    call("browser_profile_delete", { id: p.id }).then(
      (r) => {
        setOutcome({ ok: !r.warning, text: r.warning ?? `Deleted the profile “${p.label}” and its site data.` });
        load();
      },
      (e: unknown) => setOutcome({ ok: false, text: errorText(e) }),
    );
  };
  return (
    <Section title="Profiles" intro="Project profiles keep their cookies and storage apart. Open one from the menu next to the new-tab button.">
      {list?.length === 0 && <p className="muted">No project profile yet.</p>}
      {list && list.length > 0 && (
        <table className="table">
          <thead>
            <tr>
              <th>Profile</th>
              <th>Open tabs</th>
              <th className="num">Size</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((p) => (
              <tr key={p.id}>
                <td>
                  <Box /> {p.label}
                  <span className="table-sub">{p.id}</span>
                </td>
                <td>{p.openTabs.length || "—"}</td>
                <td className="num">{p.sizeBytes === undefined ? "—" : formatBytes(p.sizeBytes)}</td>
                <td className="num">
                  <button className="button button-small button-ghost icon-button-danger" disabled={p.inUse} onClick={() => remove(p)}>
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <Result outcome={outcome} />
    </Section>
  );
}

function Shortcuts() {
  return (
    <Section title="Keyboard shortcuts">
      <table className="table shortcuts">
        <tbody>
          {shortcutList.map(([keys, what]) => (
            <tr key={keys}>
              <td>
                {keys.split(", ").map((k) => (
                  <kbd key={k}>{k}</kbd>
                ))}
              </td>
              <td>{what}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Section>
  );
}

function About({ features }: { features: FeatureSet }) {
  const names: [keyof FeatureSet, string][] = [
    ["tabs", "Browsing"],
    ["bookmarks", "Bookmarks"],
    ["credentials", "AI provider keys"],
    ["update", "Updates"],
    ["whatsNew", "What's new"],
    ["resources", "Resource view"],
    ["siteData", "Site data"],
    ["services", "Data services"],
  ];
  return (
    <Section title="About Orvane">
      <div className="about">
        <Mark size={40} />
        <div>
          <div className="about-name">Orvane 0.2.1</div>
          <div className="muted">dev.orvane.desktop</div>
        </div>
      </div>
      <ul className="features">
        {names.map(([k, label]) => (
          <li key={k} className={features[k] ? "is-on" : ""}>
            {features[k] ? <Check /> : <Close />} {label}
          </li>
        ))}
      </ul>
    </Section>
  );
}

export function Settings({ section, onSection, onClose, features, tabs, activeTabId }: Props) {
  const nav: [SectionId, string, ReactNode, boolean][] = [
    ["providers", "AI providers", <Key key="i" />, features.credentials],
    ["services", "Data services", <Gauge key="i" />, features.services],
    ["updates", "Updates", <Sparkle key="i" />, features.update],
    ["whatsnew", "What's new", <Info key="i" />, features.whatsNew],
    ["resources", "Resources", <Gauge key="i" />, features.resources],
    ["sitedata", "Site data", <Broom key="i" />, features.siteData],
    ["profiles", "Profiles", <Box key="i" />, features.tabs],
    ["developer", "Developer", <Code key="i" />, features.devmode],
    ["plugins", "Plugins", <Box key="i" />, features.plugins],
    ["shortcuts", "Shortcuts", <Keyboard key="i" />, true],
    ["about", "About", <Mark key="i" size={16} />, true],
  ];
  const shown = nav.filter((n) => n[3]);
  const current = shown.some((n) => n[0] === section) ? section : shown[0][0];
  return (
    <div className="settings" data-testid="settings">
      <nav className="settings-nav" aria-label="Settings">
        <div className="settings-nav-head">
          <span>Settings</span>
          <button className="icon-button" aria-label="Close settings" title="Close (Esc)" onClick={onClose} data-testid="settings-close">
            <Close />
          </button>
        </div>
        {shown.map(([id, label, icon]) => (
          <button
            key={id}
            className={`settings-nav-item${id === current ? " is-active" : ""}`}
            onClick={() => onSection(id)}
            data-testid={`settings-${id}`}
          >
            {icon}
            <span>{label}</span>
          </button>
        ))}
      </nav>
      <div className="settings-body">
        {current === "providers" && <Providers />}
        {current === "services" && <Services />}
        {current === "updates" && <Updates />}
        {current === "whatsnew" && <WhatsNewSection />}
        {current === "resources" && <Resources tabs={tabs} />}
        {current === "sitedata" && <SiteData tabs={tabs} activeTabId={activeTabId} />}
        {current === "profiles" && <Profiles />}
        {current === "plugins" && (
          <Section title="Plugins" intro="Programs on this computer that share their music, notes and messages with Orvane.">
            <PluginsPanel />
          </Section>
        )}
        {current === "shortcuts" && <Shortcuts />}
        {current === "developer" && <DeveloperSettings />}
        {current === "about" && <About features={features} />}
      </div>
    </div>
  );
}
