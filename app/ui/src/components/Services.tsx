// The assistant's data services: the catalogue from "vexa_services" and a
// form that registers a domain. Service texts are shown as text only.
import { useCallback, useEffect, useState } from "react";
import { call, errorText } from "../api";
import { catalogNotice, readCatalog, registerOutcome, updatedText, type Catalog, type ServiceRow } from "../state/services";

function Row({ s }: { s: ServiceRow }) {
  return (
    <li className="service-row" data-testid={`service-${s.id}`}>
      <div className="service-head">
        <span className="service-name">{s.name}</span>
        <span className="muted">{s.category}</span>
        {s.publisher && <span className="muted">{s.publisher}</span>}
        <span className="badge" data-testid="service-source">
          {s.builtIn ? "built-in" : "added"}
        </span>
        {s.demoOnly && (
          <span className="badge" data-testid="service-demo">
            demo data
          </span>
        )}
        {s.needsAuth && (
          <span className="badge" data-testid="service-auth">
            needs account{s.authKind ? ` (${s.authKind})` : ""}
          </span>
        )}
      </div>
      <ul className="service-endpoints">
        {s.endpoints.map((e) => (
          <li key={`${e.method} ${e.path}`}>
            <code>
              {e.method} {e.path}
            </code>
            {e.description && <span className="muted"> {e.description}</span>}
            {e.supportsSearch && <span className="badge">search</span>}
            {e.authRequired && <span className="badge">account</span>}
          </li>
        ))}
      </ul>
    </li>
  );
}

export function Services() {
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [domain, setDomain] = useState("");
  const [busy, setBusy] = useState(false);
  const [formMessage, setFormMessage] = useState<string | null>(null);

  const load = useCallback(() => {
    setError(null);
    call("vexa_services").then(
      (answer) => setCatalog(readCatalog(answer)),
      (e: unknown) => setError(errorText(e)),
    );
  }, []);
  useEffect(load, [load]);

  const register = (ev: React.FormEvent) => {
    ev.preventDefault();
    const text = domain.trim();
    setBusy(true);
    setFormMessage(null);
    call("vexa_register_domain", { domain: text }).then(
      (answer) => {
        setBusy(false);
        const outcome = registerOutcome(answer, text);
        if (outcome.ok) {
          setDomain("");
          load();
        } else setFormMessage(outcome.message);
      },
      (e: unknown) => {
        setBusy(false);
        setFormMessage(errorText(e));
      },
    );
  };

  const notice = catalog && catalogNotice(catalog);
  const updated = catalog && updatedText(catalog.discoveredAt, Date.now() / 1000);
  return (
    <section className="settings-section" data-testid="services">
      <h2 className="settings-title">Data services</h2>
      <p className="settings-intro">The VEXA services the assistant answers data questions from.</p>
      <form className="service-add" onSubmit={register}>
        <input
          value={domain}
          onChange={(e) => setDomain(e.target.value)}
          placeholder="news.example.com"
          aria-label="Domain of a data service"
          data-testid="service-domain"
        />
        <button type="submit" disabled={busy || domain.trim() === ""} data-testid="service-add">
          Add
        </button>
      </form>
      {formMessage && (
        <p className="notice notice-error" role="alert" data-testid="service-add-message">
          {formMessage}
        </p>
      )}
      {error && (
        <p className="notice notice-error" role="alert">
          {error}
        </p>
      )}
      {!catalog && !error && (
        <p className="muted" data-testid="services-loading">
          Looking for data services…
        </p>
      )}
      {notice && (
        <p className="muted" data-testid="services-notice">
          {notice}
        </p>
      )}
      {updated && <p className="muted">{updated}</p>}
      {catalog && catalog.services.length > 0 && (
        <ul className="service-list">
          {catalog.services.map((s) => (
            <Row key={s.id} s={s} />
          ))}
        </ul>
      )}
    </section>
  );
}
