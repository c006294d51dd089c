// The DevTools drawer under the page: the shown tab's requests, console,
// Error Inbox and performance, read once through the list commands and kept
// live by the core's events (no polling).
import { useEffect, useMemo, useRef, useState } from "react";
import { call, errorText } from "../api";
import { useEvent } from "../media";
import {
  applyActivity,
  applyConsoleList,
  applyErrors,
  applyNetworkList,
  applyPerfList,
  cleared,
  compareVital,
  emptyFeed,
  errorPlace,
  filterEntries,
  filterRequests,
  formatMs,
  formatSize,
  missesGroups,
  snippetLines,
  vitalKeys,
  vitalNames,
  vitalText,
  type ConsoleLevel,
  type ConsoleList,
  type ErrorGroup,
  type ErrorList,
  type Feed,
  type NavMark,
  type NetRequest,
  type NetworkList,
  type PerfList,
  type PerfSample,
  type RequestFilter,
} from "../state/drawer";
import { VirtualList } from "./VirtualList";

export type DrawerView = "network" | "console" | "errors" | "performance";
const views: [DrawerView, string][] = [
  ["network", "Network"],
  ["console", "Console"],
  ["errors", "Errors"],
  ["performance", "Performance"],
];

// One tab's feed: the watch, the first reads and the live merges.
function useFeed(tabId: string | undefined) {
  const [feed, setFeed] = useState<Feed>(emptyFeed);
  const [error, setError] = useState<string | null>(null);
  useEvent("devtools:activity", (e) => e.tabId === tabId && setFeed((f) => applyActivity(f, e)));
  const feedRef = useRef(feed);
  feedRef.current = feed;
  useEvent("devtools:errors", (e) => {
    if (e.tabId !== tabId) return;
    const next = applyErrors(feedRef.current, [e.latest], { total: e.total, unseen: e.unseen });
    setFeed((f) => applyErrors(f, [e.latest], { total: e.total, unseen: e.unseen }));
    if (!tabId || !missesGroups(next, e)) return;
    (call("devtools_errors_list", { tabId, sinceSeq: feedRef.current.seq.errors }) as Promise<ErrorList>).then(
      (l) => setFeed((f) => applyErrors(f, l.groups, { nextSeq: l.nextSeq, total: e.total, unseen: e.unseen })),
      (err: unknown) => setError(errorText(err)),
    );
  });

  useEffect(() => {
    setFeed(emptyFeed);
    setError(null);
    if (!tabId) return;
    let live = true;
    const read = async () => {
      await call("devtools_watch", { tabId, on: true });
      const [net, con, perf, navs, errs] = await Promise.all([
        call("devtools_network_list", { tabId }) as Promise<NetworkList>,
        call("devtools_console_list", { tabId }) as Promise<ConsoleList>,
        call("devtools_perf_list", { tabId }) as Promise<PerfList>,
        call("devtools_navigations_list", { tabId }) as Promise<NavMark[]>,
        call("devtools_errors_list", { tabId }) as Promise<ErrorList>,
      ]);
      if (!live) return;
      setFeed((f) => {
        let g = applyNetworkList(f, net);
        g = applyConsoleList(g, con);
        g = applyPerfList(g, perf);
        g = applyActivity(g, { navigations: navs });
        return applyErrors(g, errs.groups, { nextSeq: errs.nextSeq, total: errs.groups.length });
      });
    };
    read().catch((e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
      call("devtools_watch", { tabId, on: false }).catch(() => undefined);
    };
  }, [tabId]);
  return { feed, setFeed, error, setError };
}

function statusClass(r: NetRequest) {
  if (r.failed || (r.status ?? 0) >= 400) return " is-bad";
  if (r.pending) return " is-pending";
  return "";
}

function Headers({ title, list }: { title: string; list: [string, string][] }) {
  return (
    <div className="dt-headers">
      <h4>{title}</h4>
      {list.length === 0 ? (
        <p className="muted">None</p>
      ) : (
        <dl>
          {list.map(([k, v], i) => (
            <div key={`${k}-${i}`}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
        </dl>
      )}
    </div>
  );
}

function NetworkView({ feed, select, selected }: { feed: Feed; select: (id: string | null) => void; selected: string | null }) {
  const [query, setQuery] = useState("");
  const [kind, setKind] = useState<RequestFilter>("all");
  const rows = useMemo(() => filterRequests(feed.requests, query, kind), [feed.requests, query, kind]);
  const chosen = selected ? feed.requests.find((r) => r.id === selected) : undefined;
  return (
    <div className="dt-split">
      <div className="dt-main">
        <div className="dt-bar">
          <input className="field field-small" placeholder="Filter requests" value={query} onChange={(e) => setQuery(e.target.value)} data-testid="dt-net-filter" />
          <select className="field field-small" value={kind} onChange={(e) => setKind(e.target.value as RequestFilter)} aria-label="Request type">
            {["all", "fetch", "document", "script", "stylesheet", "image", "font", "other", "failed"].map((k) => (
              <option key={k} value={k}>
                {k === "fetch" ? "Fetch/XHR" : k[0].toUpperCase() + k.slice(1)}
              </option>
            ))}
          </select>
          <span className="muted">{rows.length} requests</span>
        </div>
        <div className="dt-row dt-head dt-net">
          <span>Method</span>
          <span>Status</span>
          <span>Type</span>
          <span className="num">Size</span>
          <span className="num">Time</span>
          <span>URL</span>
        </div>
        <VirtualList
          rows={rows}
          rowHeight={24}
          testid="dt-net-list"
          render={(r) => (
            <div
              key={r.id}
              className={`dt-row dt-net${statusClass(r)}${r.id === selected ? " is-selected" : ""}`}
              onClick={() => select(r.id === selected ? null : r.id)}
              data-testid="dt-net-row"
            >
              <span className="mono">{r.method}</span>
              <span className="mono">{r.failed ? "failed" : r.pending ? "…" : r.status ?? "—"}</span>
              <span>{r.kind}</span>
              <span className="num">{formatSize(r.sizeBytes)}</span>
              <span className="num">{formatMs(r.durationMs)}</span>
              <span className="mono dt-url" title={r.url}>
                {r.url}
              </span>
            </div>
          )}
        />
      </div>
      {chosen && (
        <aside className="dt-detail" data-testid="dt-net-detail">
          <div className="dt-detail-head">
            <strong className="mono">
              {chosen.method} {chosen.status ?? ""} {chosen.statusText ?? ""}
            </strong>
            <button className="icon-button" aria-label="Close details" onClick={() => select(null)}>
              ×
            </button>
          </div>
          <p className="mono dt-url-full">{chosen.url}</p>
          {chosen.failed && <p className="dt-bad">{chosen.failed}</p>}
          <Headers title="Request headers" list={chosen.requestHeaders} />
          {chosen.requestBodyPreview && (
            <>
              <h4>Request body</h4>
              <pre className="dt-body">{chosen.requestBodyPreview}</pre>
            </>
          )}
          <Headers title="Response headers" list={chosen.responseHeaders} />
          {chosen.responseBodyPreview && (
            <>
              <h4>Response body</h4>
              <pre className="dt-body" data-testid="dt-net-body">
                {chosen.responseBodyPreview}
              </pre>
            </>
          )}
        </aside>
      )}
    </div>
  );
}

const levels: ConsoleLevel[] = ["error", "warn", "info", "log", "debug"];

function ConsoleView({ feed }: { feed: Feed }) {
  const [query, setQuery] = useState("");
  const [shown, setShown] = useState<Set<ConsoleLevel>>(new Set(levels));
  const rows = useMemo(() => filterEntries(feed.entries, query, shown), [feed.entries, query, shown]);
  const toggle = (l: ConsoleLevel) =>
    setShown((s) => {
      const n = new Set(s);
      if (n.has(l)) n.delete(l);
      else n.add(l);
      return n;
    });
  return (
    <div className="dt-main">
      <div className="dt-bar">
        <input className="field field-small" placeholder="Filter messages" value={query} onChange={(e) => setQuery(e.target.value)} data-testid="dt-console-filter" />
        {levels.map((l) => (
          <button key={l} className={`button button-small button-ghost${shown.has(l) ? " is-on" : ""}`} aria-pressed={shown.has(l)} onClick={() => toggle(l)}>
            {l}
          </button>
        ))}
        <span className="muted">{rows.length} messages</span>
      </div>
      <VirtualList
        rows={rows}
        rowHeight={22}
        testid="dt-console-list"
        render={(e) => (
          <div key={e.seq} className={`dt-row dt-console is-${e.level}`} data-testid="dt-console-row" title={e.stack ?? e.text}>
            <span className="dt-level">{e.level}</span>
            <span className="mono dt-text">{e.text}</span>
            {e.count > 1 && <span className="dt-count">{e.count}</span>}
            <span className="muted mono dt-src">{e.source ? `${e.source.url.split("/").pop()}:${e.source.line}` : ""}</span>
          </div>
        )}
      />
    </div>
  );
}

function ErrorItem({ g }: { g: ErrorGroup }) {
  const [open, setOpen] = useState(false);
  const place = errorPlace(g);
  const resolved = g.source?.resolved;
  return (
    <li className="dt-error" data-testid="dt-error">
      <button className="dt-error-head" onClick={() => setOpen(!open)} aria-expanded={open}>
        <span className={`dt-kind is-${g.kind}`}>{g.kind}</span>
        <span className="dt-error-msg">{g.message}</span>
        <span className="dt-count" title="Occurrences">
          {g.count}
        </span>
      </button>
      <div className="dt-error-meta muted">
        {place && (
          <span className="mono" data-testid="dt-error-place">
            {place}
          </span>
        )}
        <span>first {new Date(g.firstTs).toLocaleTimeString()}</span>
        <span>last {new Date(g.lastTs).toLocaleTimeString()}</span>
      </div>
      {resolved?.snippet && (
        <pre className="dt-snippet" data-testid="dt-error-snippet">
          {snippetLines(resolved).map((l) => (
            <div key={l.no} className={l.here ? "is-here" : undefined}>
              <span className="dt-lineno">{l.no}</span>
              {l.text}
            </div>
          ))}
        </pre>
      )}
      {open && g.stack && <pre className="dt-body">{g.stack}</pre>}
      {open && g.request && (
        <p className="mono">
          {g.request.method} {g.request.url} {g.request.status ?? ""} {formatMs(g.request.durationMs)}
        </p>
      )}
    </li>
  );
}

function ErrorsView({ feed }: { feed: Feed }) {
  if (feed.groups.length === 0) return <p className="muted dt-empty">No errors on this page.</p>;
  return (
    <ul className="dt-errors" data-testid="dt-errors">
      {feed.groups.map((g) => (
        <ErrorItem key={g.id} g={g} />
      ))}
    </ul>
  );
}

function PerformanceView({ feed }: { feed: Feed }) {
  const latest = feed.perf[feed.perf.length - 1];
  const [history, setHistory] = useState<PerfSample[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const url = latest?.url;
  useEffect(() => {
    if (!url) return;
    call("devtools_perf_history", { url, limit: 10 }).then(
      (h) => setHistory(h as PerfSample[]),
      (e: unknown) => setError(errorText(e)),
    );
  }, [url, latest?.seq]);
  if (!latest) return <p className="muted dt-empty">No performance record yet: it comes with the page's next load.</p>;
  // The history is newest first; the load before this one is the comparison.
  const before = history?.find((s) => s.seq !== latest.seq && s.ts < latest.ts);
  return (
    <div className="dt-perf" data-testid="dt-perf">
      <div className="dt-vitals">
        {vitalKeys.map((k) => {
          const v = latest.vitals[k];
          const cmp = compareVital(v, before?.vitals[k]);
          return (
            <div key={k} className={`dt-vital${v.rating ? ` is-${v.rating}` : ""}`} data-testid={`dt-vital-${k}`}>
              <span className="dt-vital-name">{k.toUpperCase()}</span>
              <span className="dt-vital-value">{vitalText(k, v)}</span>
              <span className="muted">{vitalNames[k]}</span>
              {v.rating && <span className="dt-rating">{v.rating.replace("-", " ")}</span>}
              {cmp && <span className={`dt-cmp is-${cmp}`}>{cmp} than the load before</span>}
            </div>
          );
        })}
      </div>
      {error && <p className="dt-bad">{error}</p>}
      {history && history.length > 0 && (
        <table className="table dt-history">
          <thead>
            <tr>
              <th>Load</th>
              {vitalKeys.map((k) => (
                <th key={k} className="num">
                  {k.toUpperCase()}
                </th>
              ))}
              <th className="num">Load event</th>
            </tr>
          </thead>
          <tbody>
            {history.map((s) => (
              <tr key={s.seq}>
                <td>{new Date(s.ts).toLocaleTimeString()}</td>
                {vitalKeys.map((k) => (
                  <td key={k} className={`num${s.vitals[k].rating ? ` is-${s.vitals[k].rating}` : ""}`}>
                    {vitalText(k, s.vitals[k])}
                  </td>
                ))}
                <td className="num">{formatMs(s.loadMs)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function Drawer({
  tabId,
  view,
  onView,
  request,
  onClose,
}: {
  // The shown tab, when it has a page to capture.
  tabId?: string;
  view: DrawerView;
  onView: (v: DrawerView) => void;
  request?: string | null;
  onClose: () => void;
}) {
  const { feed, setFeed, error, setError } = useFeed(tabId);
  const [selected, setSelected] = useState<string | null>(null);
  useEffect(() => setSelected(request ?? null), [request, tabId]);

  // Reading the inbox marks its groups seen.
  useEffect(() => {
    if (view !== "errors" || !tabId || feed.unseen === 0) return;
    call("devtools_errors_mark_seen", { tabId }).then(
      () => setFeed((f) => ({ ...f, unseen: 0 })),
      (e: unknown) => setError(errorText(e)),
    );
  }, [view, tabId, feed.unseen, setFeed, setError]);

  const clear = async () => {
    if (!tabId) return;
    try {
      if (view === "errors") {
        await call("devtools_errors_clear", { tabId });
        setFeed((f) => ({ ...f, groups: [], total: 0, unseen: 0 }));
      } else {
        const what = view === "performance" ? "perf" : view;
        await call("devtools_activity_clear", { tabId, what });
        setFeed((f) => cleared(f, what));
      }
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <section className="drawer" data-testid="drawer" aria-label="DevTools">
      <div className="drawer-tabs" role="tablist">
        {views.map(([id, label]) => (
          <button
            key={id}
            role="tab"
            aria-selected={view === id}
            className={`drawer-tab${view === id ? " is-active" : ""}`}
            onClick={() => onView(id)}
            data-testid={`drawer-${id}`}
          >
            {label}
            {id === "errors" && feed.total > 0 && (
              <span className={`dt-badge${feed.unseen > 0 ? " is-unseen" : ""}`} data-testid="drawer-errors-count">
                {feed.total}
              </span>
            )}
          </button>
        ))}
        <span className="drawer-spacer" />
        {tabId && (
          <button className="button button-small button-ghost" onClick={() => void clear()} data-testid="drawer-clear">
            Clear
          </button>
        )}
        <button className="icon-button" aria-label="Close DevTools" title="Close (Ctrl+Shift+J)" onClick={onClose} data-testid="drawer-close">
          ×
        </button>
      </div>
      <div className="drawer-body">
        {!tabId ? (
          <p className="muted dt-empty" data-testid="drawer-not-captured">
            This tab has no page to capture. Open a page to see its requests, console, errors and performance.
          </p>
        ) : (
          <>
            {error && (
              <p className="dt-bad" role="alert" data-testid="drawer-error">
                {error}
              </p>
            )}
            {view === "network" && <NetworkView feed={feed} select={setSelected} selected={selected} />}
            {view === "console" && <ConsoleView feed={feed} />}
            {view === "errors" && <ErrorsView feed={feed} />}
            {view === "performance" && <PerformanceView feed={feed} />}
          </>
        )}
      </div>
    </section>
  );
}
