import { describe, expect, it } from "vitest";
import { catalogNotice, readCatalog, registerOutcome, updatedText } from "./services";

const row = {
  id: "daily",
  name: "<b>Daily</b>",
  baseUrl: "https://daily.test",
  category: "news",
  publisher: { name: "Pub" },
  source: "brisa",
  needsAuth: true,
  authKind: "oauth2",
  demoOnly: true,
  endpoints: [
    { path: "/v1/search", method: "GET", description: "find", supportsSearch: true, authRequired: false },
    { path: 3, method: "GET" },
  ],
};

describe("readCatalog", () => {
  it("reads rows, keeping texts as they are and leaving out what is malformed", () => {
    const c = readCatalog({ services: [row, { id: 1 }, "x"], discoveredAt: 1700000000, reached: true });
    expect(c.services).toHaveLength(1);
    expect(c.services[0]).toMatchObject({
      name: "<b>Daily</b>",
      publisher: "Pub",
      builtIn: true,
      needsAuth: true,
      authKind: "oauth2",
      demoOnly: true,
    });
    expect(c.services[0].endpoints).toEqual([
      { path: "/v1/search", method: "GET", description: "find", supportsSearch: true, authRequired: false },
    ]);
    expect(c.discoveredAt).toBe(1700000000);
  });

  it.each([
    [{ ...row, publisher: null }, null],
    [{ ...row, publisher: "  " }, null],
    [{ ...row, publisher: "Acme" }, "Acme"],
    [{ ...row, publisher: [] }, null],
    [{ ...row, publisher: { url: "https://p.test" } }, "https://p.test"],
  ])("publisher %#", (r, want) => {
    expect(readCatalog({ services: [r] }).services[0].publisher).toBe(want);
  });

  it.each([null, "text", [], { services: "x" }])("gives the empty catalogue for %j", (v) => {
    expect(readCatalog(v)).toEqual({ services: [], discoveredAt: null, reached: false });
  });
});

describe("texts", () => {
  it.each([
    [null, null],
    [1000, "updated just now"],
    [1000 - 59, "updated just now"],
    [1000 - 60, "updated 1 min ago"],
    [1000 - 3600, "updated 1 h ago"],
    [1000 - 86400, "updated 1 day ago"],
    [1000 - 3 * 86400, "updated 3 days ago"],
    [2000, "updated just now"],
  ])("updatedText(%j)", (at, want) => {
    expect(updatedText(at, 1000)).toBe(want);
  });

  it("notices an empty or unreached catalogue", () => {
    expect(catalogNotice(readCatalog({ services: [], discoveredAt: null, reached: false }))).toMatch(/No data service answered yet/);
    expect(catalogNotice(readCatalog({ services: [row], reached: false }))).toMatch(/known from before/);
    expect(catalogNotice(readCatalog({ services: [row], reached: true }))).toBeNull();
  });

  it("tells a domain without a manifest", () => {
    expect(registerOutcome(true, "news.test")).toEqual({ ok: true });
    expect(registerOutcome(false, "news.test")).toEqual({ ok: false, message: "no VEXA manifest found at news.test" });
  });
});
