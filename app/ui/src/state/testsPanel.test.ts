import { describe, expect, it } from "vitest";
import { fieldState, folderName, historySummary, projectTitle, runTone, sortTests, type HistoryEntry, type TestBrief } from "./testsPanel";

describe("projects", () => {
  it.each([
    [{ root: "/home/ada/code/shop", name: "Shop", hasConfig: true }, "Shop"],
    [{ root: "/home/ada/code/shop/", name: "", hasConfig: false }, "shop"],
    [{ root: "/home/ada/code/shop", name: "Ignored", hasConfig: false }, "shop"],
  ])("%j is titled %s", (p, title) => {
    expect(projectTitle(p)).toBe(title);
  });

  it("names the folder of a root", () => {
    expect(folderName("/a/b/")).toBe("b");
    expect(folderName("/")).toBe("/");
  });
});

describe("secret fields", () => {
  it.each([
    [{ field: "password", source: "keychain", set: true }, "Saved in the keychain", true],
    [{ field: "password", source: "keychain", set: false }, "Not set", true],
    [{ field: "otp", source: "local", set: true }, "Saved in .orvane/secrets.local.json", true],
    [{ field: "token", source: "env", reference: "SHOP_TOKEN", set: false }, "From the environment variable SHOP_TOKEN (not set)", false],
    [{ field: "token", source: "env", reference: "SHOP_TOKEN", set: true }, "From the environment variable SHOP_TOKEN", false],
  ] as const)("%j shows %j", (f, text, settable) => {
    expect(fieldState(f)).toEqual({ text, settable });
  });
});

describe("runs", () => {
  const run = (status: string): HistoryEntry => ({ testId: "t", status, runId: status + Math.random(), at: 0, durationMs: 1 });
  it.each([
    [undefined, "none"],
    ["passed", "ok"],
    ["failed", "bad"],
    ["error", "bad"],
    ["running", "running"],
  ])("a run %s is %s", (status, tone) => {
    expect(runTone(status)).toBe(tone);
  });

  it.each([
    [[], "never run"],
    [["passed", "failed", "passed"], "2 of 3 runs passed"],
  ])("history %j reads %s", (statuses, text) => {
    expect(historySummary(statuses.map(run)).text).toBe(text);
  });

  it("lists changed tests first and temporary ones last", () => {
    const t = (id: string, updatedAt: number, temporary = false) => ({ id, name: id, updatedAt, temporary }) as TestBrief;
    expect(sortTests([t("old", 1), t("tmp", 9, true), t("new", 5)]).map((x) => x.id)).toEqual(["new", "old", "tmp"]);
  });
});
