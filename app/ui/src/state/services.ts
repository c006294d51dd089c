// The data-service catalogue as the core answers it ("vexa_services"), read
// defensively: every service text stays text, a malformed row is left out.

export interface ServiceEndpoint {
  path: string;
  method: string;
  description: string;
  supportsSearch: boolean;
  authRequired: boolean;
}

export interface ServiceRow {
  id: string;
  name: string;
  baseUrl: string;
  category: string;
  publisher: string | null;
  builtIn: boolean;
  needsAuth: boolean;
  authKind: string | null;
  demoOnly: boolean;
  endpoints: ServiceEndpoint[];
}

export interface Catalog {
  services: ServiceRow[];
  discoveredAt: number | null;
  reached: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

// A publisher is a name, or an object with one ("name", "title", "url").
export function publisherText(v: unknown): string | null {
  if (typeof v === "string") return v.trim() === "" ? null : v;
  if (isObject(v)) {
    for (const key of ["name", "title", "url"]) {
      const t = text(v[key]);
      if (t && t.trim() !== "") return t;
    }
  }
  return null;
}

function readEndpoint(v: unknown): ServiceEndpoint | null {
  if (!isObject(v)) return null;
  const path = text(v.path);
  const method = text(v.method);
  if (path === null || method === null) return null;
  return {
    path,
    method,
    description: text(v.description) ?? "",
    supportsSearch: v.supportsSearch === true,
    authRequired: v.authRequired === true,
  };
}

function readRow(v: unknown): ServiceRow | null {
  if (!isObject(v)) return null;
  const id = text(v.id);
  const name = text(v.name);
  if (id === null || name === null) return null;
  const endpoints = Array.isArray(v.endpoints)
    ? v.endpoints.map(readEndpoint).filter((e): e is ServiceEndpoint => e !== null)
    : [];
  return {
    id,
    name,
    baseUrl: text(v.baseUrl) ?? "",
    category: text(v.category) ?? "",
    publisher: publisherText(v.publisher),
    builtIn: v.source === "brisa",
    needsAuth: v.needsAuth === true,
    authKind: text(v.authKind),
    demoOnly: v.demoOnly === true,
    endpoints,
  };
}

export function readCatalog(v: unknown): Catalog {
  if (!isObject(v)) return { services: [], discoveredAt: null, reached: false };
  const rows = Array.isArray(v.services) ? v.services.map(readRow).filter((r): r is ServiceRow => r !== null) : [];
  const at = typeof v.discoveredAt === "number" && Number.isFinite(v.discoveredAt) ? v.discoveredAt : null;
  return { services: rows, discoveredAt: at, reached: v.reached === true };
}

// "updated just now", "updated 5 min ago", "updated 3 h ago", "updated 2 days ago".
export function updatedText(discoveredAt: number | null, nowSeconds: number): string | null {
  if (discoveredAt === null) return null;
  const age = Math.max(0, Math.floor(nowSeconds - discoveredAt));
  if (age < 60) return "updated just now";
  if (age < 3600) return `updated ${Math.floor(age / 60)} min ago`;
  if (age < 86400) return `updated ${Math.floor(age / 3600)} h ago`;
  const days = Math.floor(age / 86400);
  return `updated ${days} day${days === 1 ? "" : "s"} ago`;
}

// The notice above the list, when there is one.
export function catalogNotice(c: Catalog): string | null {
  if (c.services.length === 0 && !c.reached) return "No data service answered yet; the assistant tries again on a later turn.";
  if (c.services.length === 0) return "No data services are known.";
  if (!c.reached) return "No data service answered this time; these are the services known from before.";
  return null;
}

export type RegisterOutcome = { ok: true } | { ok: false; message: string };

// The add-domain form's outcome: true reloads the list, false has no manifest.
export function registerOutcome(answer: unknown, domain: string): RegisterOutcome {
  if (answer === true) return { ok: true };
  return { ok: false, message: `no VEXA manifest found at ${domain}` };
}
