/// <reference types="node" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  actingMs,
  applyActivity,
  applyClientEvent,
  applyTabShared,
  expireActivity,
  openTabUrl,
  changeSummary,
  defaultSettings,
  effectiveRunsKept,
  effectiveSlowApiMs,
  groupInactive,
  groupKeys,
  parseU32,
  SettingsSaver,
  withGroup,
  type ClientChange,
  type ClientEvent,
  type ClientInfo,
  type DevMcpStatus,
  type DevSettings,
} from "./devmode";

// The core's record, read from its header: each field with its default.
function coreFields(struct: string): [string, string][] {
  const source = readFileSync(fileURLToPath(new URL("../../../../devtools/include/devtools/policy/settings.h", import.meta.url)), "utf8");
  const body = source.match(new RegExp(`struct ${struct} \\{([\\s\\S]*?)\\n\\};`))![1];
  return [...body.matchAll(/^\s+\S+ (\w+) = ([^;]+);/gm)].map((m) => [m[1], m[2]]);
}

describe("the developer settings record", () => {
  it("has the core's ten groups in the core's order with its defaults", () => {
    const core = coreFields("Groups");
    expect(core.map(([k]) => k)).toEqual([...groupKeys]);
    expect(Object.entries(defaultSettings.groups)).toEqual(core.map(([k, v]) => [k, v === "true"]));
  });

  it("has the core's defaults for the other fields", () => {
    const core = new Map(coreFields("Settings"));
    expect(String(defaultSettings.enabled)).toBe(core.get("enabled"));
    expect(String(defaultSettings.slowApiMs)).toBe(core.get("slowApiMs"));
    expect(String(defaultSettings.compactTools)).toBe(core.get("compactTools"));
    expect(String(defaultSettings.testRunsKeep)).toBe(core.get("testRunsKeep"));
    expect(core.get("scope")).toBe("Scope::Shared");
    expect(defaultSettings.scope).toBe("shared");
  });

  it("changes one group and leaves the record it came from alone", () => {
    const next = withGroup(defaultSettings, "script", true);
    expect(next.groups.script).toBe(true);
    expect(defaultSettings.groups.script).toBe(false);
    expect({ ...next.groups, script: false }).toEqual(defaultSettings.groups);
  });

  it.each([
    [{ script: false, tests: true }, true],
    [{ script: true, tests: true }, false],
    [{ script: false, tests: false }, false],
  ])("marks tests inactive for %j: %s", (g, inactive) => {
    expect(groupInactive({ ...defaultSettings.groups, ...g }, "tests")).toBe(inactive);
    expect(groupInactive({ ...defaultSettings.groups, ...g }, "script")).toBe(false);
  });
});

describe("numbers", () => {
  it.each([
    ["1500", 1500],
    [" 42 ", 42],
    ["0", 0],
    ["4294967295", 4294967295],
    ["4294967296", null],
    ["-1", null],
    ["1.5", null],
    ["1e3", null],
    ["", null],
    ["ms", null],
  ])("%j reads as %s", (text, v) => {
    expect(parseU32(text)).toBe(v);
  });

  it.each([
    [5, 100, 0, 1],
    [100, 100, 1, 1],
    [1500, 1500, 50, 50],
    [120000, 120000, 1000, 1000],
    [500000, 120000, 4000, 1000],
  ])("a stored %s ms is used as %s; %s runs kept as %s", (slow, slowUsed, runs, runsUsed) => {
    expect(effectiveSlowApiMs(slow)).toBe(slowUsed);
    expect(effectiveRunsKept(runs)).toBe(runsUsed);
  });
});

describe("live client events", () => {
  const ev = (sessionId: number, state: ClientEvent["state"], more: Partial<ClientEvent> = {}): ClientEvent => ({
    sessionId,
    state,
    ts: 1000 + sessionId,
    ...more,
  });
  const ids = (cs: ClientInfo[]) => cs.map((c) => c.sessionId);

  it("adds, replaces and removes sessions by id", () => {
    let cs: ClientInfo[] = [{ sessionId: 1, name: "claude-code", version: "2.0", connectedAt: 5 }];
    cs = applyClientEvent(cs, ev(2, "connected", { clientName: "cursor" }));
    expect(ids(cs)).toEqual([1, 2]);
    expect(cs[1]).toEqual({ sessionId: 2, name: "cursor", connectedAt: 1002 });
    // A session that connects again is listed once, with its newer facts.
    cs = applyClientEvent(cs, ev(1, "connected", { clientName: "claude-code", clientVersion: "2.1" }));
    expect(ids(cs)).toEqual([2, 1]);
    expect(cs[1].version).toBe("2.1");
    cs = applyClientEvent(cs, ev(2, "disconnected"));
    expect(ids(cs)).toEqual([1]);
    // The end of a session that was never listed changes nothing.
    expect(applyClientEvent(cs, ev(9, "disconnected"))).toEqual(cs);
  });
});

describe("the note of a client change", () => {
  const change = (c: Partial<ClientChange>): ClientChange => ({ target: "cursor", action: "added", method: "file", ...c });
  it.each([
    [change({ configPath: "/h/.cursor/mcp.json" }), "Added Orvane to Cursor in /h/.cursor/mcp.json."],
    [change({ action: "updated", configPath: "/h/.cursor/mcp.json" }), "Updated Orvane's entry in Cursor in /h/.cursor/mcp.json."],
    [change({ action: "unchanged", method: "cli" }), "Cursor already has Orvane's current entry through the claude command."],
    [change({ action: "removed", configPath: "/h/.cursor/mcp.json" }), "Removed Orvane from Cursor in /h/.cursor/mcp.json."],
    [change({ action: "absent" }), "Cursor had no Orvane entry."],
  ])("%j", (c, text) => {
    expect(changeSummary(c, "Cursor")).toBe(text);
  });
});

describe("saving settings", () => {
  // A core whose answers the test releases one by one.
  function fakeCore() {
    const sent: DevSettings[] = [];
    const pending: { ok: (st: DevMcpStatus) => void; fail: (e: unknown) => void }[] = [];
    const settled: number[] = [];
    const failed: unknown[] = [];
    const saver = new SettingsSaver(
      (s) =>
        new Promise<DevMcpStatus>((ok, fail) => {
          sent.push(s);
          pending.push({ ok, fail });
        }),
      (st) => settled.push(st.settings.slowApiMs),
      (e) => failed.push(e),
    );
    const answer = async (i: number) => {
      pending[i].ok({ settings: sent[i] } as DevMcpStatus);
      await new Promise((r) => setTimeout(r, 0));
    };
    const refuse = async (i: number) => {
      pending[i].fail("could not save Developer settings: Permission denied");
      await new Promise((r) => setTimeout(r, 0));
    };
    return { saver, sent, settled, failed, answer, refuse };
  }
  const rec = (slowApiMs: number): DevSettings => ({ ...defaultSettings, slowApiMs });

  it("sends one record at a time and only the newest of those that waited", async () => {
    const core = fakeCore();
    core.saver.save(rec(1));
    core.saver.save(rec(2));
    core.saver.save(rec(3));
    expect(core.sent.map((s) => s.slowApiMs)).toEqual([1]);
    expect(core.saver.busy).toBe(true);
    await core.answer(0);
    // The answer to an older record is not shown while a newer one is on its way.
    expect(core.settled).toEqual([]);
    expect(core.sent.map((s) => s.slowApiMs)).toEqual([1, 3]);
    await core.answer(1);
    expect(core.settled).toEqual([3]);
    expect(core.saver.busy).toBe(false);
  });

  it("reports a refused save and drops the edit that waited on it", async () => {
    const core = fakeCore();
    core.saver.save(rec(1));
    core.saver.save(rec(2));
    await core.refuse(0);
    expect(core.failed).toEqual(["could not save Developer settings: Permission denied"]);
    expect(core.sent).toHaveLength(1);
    expect(core.saver.busy).toBe(false);
    // The next edit goes out again.
    core.saver.save(rec(4));
    await core.answer(1);
    expect(core.settled).toEqual([4]);
  });
});

describe("status events beside saves", () => {
  const rec = (slowApiMs: number): DevSettings => ({ ...defaultSettings, slowApiMs });
  const status = (s: DevSettings, listening = true) => ({ settings: s, listening, clients: [] }) as unknown as DevMcpStatus;
  function saverWithCore() {
    const answers: (() => void)[] = [];
    const saver = new SettingsSaver(
      (s) => new Promise<DevMcpStatus>((ok) => answers.push(() => ok(status(s)))),
      () => undefined,
      () => undefined,
    );
    const answer = async (i: number) => {
      answers[i]();
      await new Promise((r) => setTimeout(r, 0));
    };
    return { saver, answer };
  }

  it("keeps the settings of the last answer when an earlier save's event comes after it", async () => {
    const { saver, answer } = saverWithCore();
    // Before any save, a status is taken whole.
    expect(saver.over(status(rec(7))).settings.slowApiMs).toBe(7);
    saver.save(rec(1));
    saver.save(rec(2));
    await answer(0);
    await answer(1);
    const late = saver.over(status(rec(1), false));
    expect(late.settings.slowApiMs).toBe(2);
    expect(late.listening).toBe(false);
  });

  it("lets a change made while saves are on their way build on the newest", async () => {
    const { saver, answer } = saverWithCore();
    expect(saver.latest).toBeNull();
    saver.save(withGroup(defaultSettings, "console", false));
    expect(saver.latest?.groups.console).toBe(false);
    saver.save(withGroup(saver.latest!, "screenshot", false));
    await answer(0);
    expect(saver.latest?.groups).toMatchObject({ console: false, screenshot: false });
    await answer(1);
    expect(saver.latest).toBeNull();
  });
});

describe("tab sharing", () => {
  it.each([
    [[], { tabId: "a", shared: true }, ["a"]],
    [["a"], { tabId: "a", shared: true }, ["a"]],
    [["a", "b"], { tabId: "a", shared: false }, ["b"]],
    // Unsharing a tab that was never shared is no error.
    [["b"], { tabId: "a", shared: false }, ["b"]],
  ])("%j with %j gives %j", (before, e, after) => {
    const set = new Set(before);
    expect([...applyTabShared(set, e)].sort()).toEqual(after);
    expect([...set]).toEqual(before);
  });

  it("marks a tab for a while after each agent call in it", () => {
    const call = (tabId: string | undefined, tool: string, ok = true) => ({ sessionId: 1, tool, tabId, ok, ts: 0 });
    let a = applyActivity(new Map(), call("a", "click"), 1000);
    // A call without a tab marks nothing.
    a = applyActivity(a, call(undefined, "list_tabs"), 1500);
    expect([...a.keys()]).toEqual(["a"]);
    a = applyActivity(a, call("b", "type", false), 3000);
    expect(a.get("b")).toEqual({ tool: "type", ok: false, until: 3000 + actingMs });
    // Before the first mark runs out nothing changes, not even the map.
    expect(expireActivity(a, 1000 + actingMs - 1)).toBe(a);
    expect([...expireActivity(a, 1000 + actingMs).keys()]).toEqual(["b"]);
    // A later call renews the mark.
    a = applyActivity(a, call("a", "scroll"), 4500);
    expect([...expireActivity(a, 3000 + actingMs).keys()]).toEqual(["a"]);
  });

  it.each([
    ["http://127.0.0.1:8080/", "http://127.0.0.1:8080/"],
    ["", "about:blank"],
    ["  ", "about:blank"],
  ])("an agent's tab for %j opens at %j", (url, at) => {
    expect(openTabUrl({ requestId: "panel-mcp-1", tabId: "panel-mcp-1", url })).toBe(at);
  });
});
