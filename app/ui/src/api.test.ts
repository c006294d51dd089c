import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { call, coreError, features, isRefused, probe, probeFeatures } from "./api";
import { requiredKeys, type CommandName } from "./commands";

type Callback = (ok: boolean, replyJson: string) => void;
const g = globalThis as unknown as { __orvaneIpc?: (cmd: string, payload: string, cb: Callback) => void };

// A core that binds only `bound`: bound commands fail their argument decoding
// on an empty object, the others are refused by the access check.
let bound: Set<string>;
let calls: [string, unknown][];

beforeEach(() => {
  bound = new Set();
  calls = [];
  g.__orvaneIpc = (cmd, payload, reply) => {
    const args = JSON.parse(payload) as Record<string, unknown>;
    calls.push([cmd, args]);
    if (!bound.has(cmd)) return reply(false, JSON.stringify(`Command ${cmd} not allowed by ACL`));
    const missing = requiredKeys(cmd as CommandName).find((k) => !(k in args));
    if (missing)
      return reply(false, JSON.stringify(`invalid args \`${missing}\` for command \`${cmd}\`: command ${cmd} missing required key ${missing}`));
    reply(true, "null");
  };
});

afterEach(() => {
  delete g.__orvaneIpc;
});

describe("coreError", () => {
  it.each([
    ['{"error":"not_found","message":"no bookmark with that id"}', { code: "not_found", message: "no bookmark with that id" }],
    ["Tab t1 not found", { code: null, message: "Tab t1 not found" }],
    ["{not json", { code: null, message: "{not json" }],
    ['{"error":"x"}', { code: null, message: '{"error":"x"}' }],
  ])("reads %s", (text, expected) => {
    expect(coreError(text)).toEqual(expected);
  });

  it("reads thrown errors", () => {
    expect(coreError(new Error("boom")).message).toBe("boom");
  });
});

describe("isRefused", () => {
  it.each([
    ["Command browser_tab_open not allowed by ACL", true],
    ["Command browser_tab_open not found", true],
    ["Command browser_tab_close not allowed by ACL", false],
    ["invalid args `tabId` for command `browser_tab_open`: …", false],
  ])("%s → %s", (text, refused) => {
    expect(isRefused(text, "browser_tab_open")).toBe(refused);
  });
});

describe("probe", () => {
  it("finds a bound command through its argument error and runs nothing", async () => {
    bound.add("browser_tab_open");
    await expect(probe("browser_tab_open")).resolves.toBe(true);
    await expect(probe("browser_tab_close")).resolves.toBe(false);
    expect(calls).toEqual([
      ["browser_tab_open", {}],
      ["browser_tab_close", {}],
    ]);
  });

  it("refuses to probe a command that would run", async () => {
    await expect(probe("update_check")).rejects.toThrow(/cannot be probed/);
    expect(calls).toEqual([]);
  });

  it("only probes commands that have a required argument", () => {
    for (const name of Object.values(features).flat()) expect(requiredKeys(name as CommandName).length).toBeGreaterThan(0);
  });

  it("turns on a feature only when all of its commands are bound", async () => {
    for (const n of features.bookmarks) bound.add(n);
    for (const n of features.tabs.slice(1)) bound.add(n);
    const f = await probeFeatures();
    expect(f.bookmarks).toBe(true);
    expect(f.tabs).toBe(false);
    expect(f.credentials).toBe(false);
  });
});

describe("call", () => {
  it("sends an empty object for a command without arguments", async () => {
    bound.add("bookmarks_tree");
    await call("bookmarks_tree");
    expect(calls).toEqual([["bookmarks_tree", {}]]);
  });
});
