/// <reference types="node" />
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { appCommands, requiredKeys, type ArgKind, type ArgSpec } from "./commands";

// The core's list of commands, read from its source.
const source = readFileSync(resolve(import.meta.dirname, "../../ipc/src/commands.cpp"), "utf8");

const kinds: Record<string, ArgKind> = {
  Text: "text",
  Flag: "flag",
  U64: "u64",
  U32: "u32",
  I64: "i64",
  F64: "f64",
  Json: "json",
  TextList: "texts",
  Record: "record",
};

interface CoreArg {
  key: string;
  kind: ArgKind;
  optional: boolean;
  record?: string;
}

function coreCommands(): Map<string, CoreArg[]> {
  const out = new Map<string, CoreArg[]>();
  const row = /^\s*\{"([a-z_]+)", \{(.*)\}, Mode::(?:Sync|Async), "[a-z_]+"\},$/gm;
  for (const m of source.matchAll(row)) {
    const args: CoreArg[] = [];
    const arg = /\{"([A-Za-z]*)", ArgType::(\w+)((?:, [^{}]*)?)\}/g;
    for (const a of m[2].matchAll(arg)) {
      if (!a[1]) continue; // supplied by the application
      const rest = a[3].split(",").map((s) => s.trim()).filter(Boolean);
      const record = rest.find((s) => s.startsWith('"'))?.replaceAll('"', "");
      const isList = rest.length === 3 && rest[2] === "true";
      const kind = a[2] === "Record" && isList ? "records" : kinds[a[2]];
      args.push({ key: a[1], kind, optional: rest[0] === "true", ...(record ? { record } : {}) });
    }
    out.set(m[1], args);
  }
  return out;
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
