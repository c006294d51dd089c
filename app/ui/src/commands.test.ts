/// <reference types="node" />
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { appCommands, requiredKeys, type ArgKind, type ArgSpec } from "./commands";

// The core's list of commands as the build writes it (tools/commandgen); CTest
// passes its path.
interface CoreArg {
  key: string;
  kind: ArgKind;
  optional: boolean;
  record?: string;
}

function coreCommands(): Map<string, CoreArg[]> {
  const path = process.env.ORVANE_COMMAND_LIST;
  if (!path) throw new Error("ORVANE_COMMAND_LIST is not set: point it at the build tree's commands.json");
  const list = JSON.parse(readFileSync(path, "utf8")) as { name: string; args: CoreArg[] }[];
  return new Map(list.map((c) => [c.name, c.args]));
}

describe("the command list", () => {
  const core = coreCommands();

  it("reads the core's 123 commands", () => {
    expect(core.size).toBe(123);
  });

  it("names the core's commands in the core's order", () => {
    expect(Object.keys(appCommands)).toEqual([...core.keys()]);
  });

  it.each([...coreCommands().keys()])("%s has the core's argument keys, kinds and optionality", (name) => {
    const mine = Object.entries((appCommands as Record<string, { args: Record<string, ArgSpec> }>)[name].args)
      // "ping" takes a "value" that the core ignores.
      .filter(([key]) => !(name === "ping" && key === "value"))
      .map(([key, a]) => ({ key, kind: a.kind, optional: a.optional, ...(a.record ? { record: a.record } : {}) }));
    expect(mine).toEqual(core.get(name));
  });
});

describe("requiredKeys", () => {
  it.each([
    ["browser_tab_open", ["tabId", "x", "y", "w", "h"]],
    ["bookmarks_import", []],
    ["ping", []],
    ["plugin:dialog|open", []],
    ["whats_new_list", ["limit"]],
  ] as const)("%s requires %j", (name, keys) => {
    expect(requiredKeys(name)).toEqual(keys);
  });
});
