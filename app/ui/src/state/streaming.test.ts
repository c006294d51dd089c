/// <reference types="node" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { readExtraService, serviceName, streamingServices, streamingTabId } from "./streaming";

// The core's shipped table, read from its source: each row opens with the id,
// the display name and the home page.
function coreTable(): { id: string; name: string }[] {
  const source = readFileSync(fileURLToPath(new URL("../../../config/src/streaming_services.cpp", import.meta.url)), "utf8");
  const rows = [...source.matchAll(/\{"([a-z0-9-]+)",\s*"([^"]+)",\s*"https:\/\/[^"]+"/g)];
  return rows.map((m) => ({ id: m[1], name: m[2] }));
}

describe("the streaming services", () => {
  it("are the core's eight, with its ids and names in its order", () => {
    const core = coreTable();
    expect(core).toHaveLength(8);
    expect(streamingServices).toEqual(core);
  });

  it.each([
    ["youtube", "streaming-app-youtube", "YouTube"],
    ["apple-tv-plus", "streaming-app-apple-tv-plus", "Apple TV+"],
    ["unknown-tv", "streaming-app-unknown-tv", "unknown-tv"],
  ])("%s has the tab %s and shows as %s", (id, tab, name) => {
    expect(streamingTabId(id)).toBe(tab);
    expect(serviceName(id)).toBe(name);
  });
});

describe("readExtraService", () => {
  it.each([
    ['{"id":"e2e","name":"Test TV"}', { id: "e2e", name: "Test TV" }],
    ['{"id":"youtube","name":"Again"}', null],
    ['{"id":"../x","name":"Bad"}', null],
    ['{"id":"e2e"}', null],
    ["not json", null],
    [null, null],
  ])("%s", (text, want) => {
    expect(readExtraService(text)).toEqual(want);
  });
});
