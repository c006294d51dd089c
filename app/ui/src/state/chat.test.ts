import { describe, expect, it } from "vitest";
import * as C from "./chat";

const step = (over: Partial<C.StepEvent>): C.StepEvent => ({
  chatId: "c1",
  turnId: "t-1",
  index: 1,
  tool: "navigate",
  args: "url=https://a.test/",
  status: "running",
  tabId: "tab-1",
  ts: 1,
  ...over,
});

describe("chat conversation", () => {
  it("holds the send until the call settles, and keeps replies whole", () => {
    let s = C.sent(C.empty(), "hello");
    expect(C.canSend(s, "more")).toBe(false);
    s = C.searching(s, { query: "news", services: ["a"] });
    expect(s.searching).toBe("news");
    s = C.responded(s, { text: "Hi there", usage: { model: "m/x", total_tokens: 12 } });
    expect(s.searching).toBeNull();
    expect(C.canSend(s, "more")).toBe(false);
    s = C.settled(s, null);
    expect(C.canSend(s, "more")).toBe(true);
    expect(s.entries).toEqual([
      { role: "user", text: "hello" },
      { role: "assistant", text: "Hi there", usage: "m/x · 12 tokens" },
    ]);
  });

  it("shows failures, error events and refused calls as notices", () => {
    let s = C.responded(C.sent(C.empty(), "q"), { text: "Your OpenRouter key was refused.", failed: true });
    s = C.errored(s, { kind: "network", severity: "error", message: "Could not reach the service" });
    s = C.settled(s, "content must not be empty");
    expect(s.entries.slice(1).map((e) => e.role)).toEqual(["notice", "notice", "notice"]);
    expect(s.entries[1].text).toBe("Your OpenRouter key was refused.");
    expect(s.pending).toBe(false);
  });

  it.each([
    ["", false],
    ["   \n", false],
    ["x".repeat(16000), true],
    ["x".repeat(16001), false],
    ["é".repeat(8000), true],
    ["é".repeat(8001), false],
  ])("a message of %j may be sent: %s", (text, ok) => {
    expect(C.canSend(C.empty(), text)).toBe(ok);
  });

  it("reads an empty model choice as the default", () => {
    expect(C.modelArg("  ")).toBeUndefined();
    expect(C.modelArg(" openai/gpt-4o ")).toBe("openai/gpt-4o");
  });
});

describe("browser mode", () => {
  it("follows each call of a turn from running to its outcome", () => {
    let s = C.stepped(C.empty(), step({}));
    s = C.stepped(s, step({ index: 2, tool: "snapshot", args: "" }));
    s = C.stepped(s, step({ status: "ok", result: "navigated" }));
    s = C.stepped(s, step({ index: 2, tool: "snapshot", args: "", status: "error", errorCode: "origin_not_allowed", result: "tab moved" }));
    s = C.stepped(s, step({ turnId: "t-2", index: 1, tool: "back", args: "" }));
    expect(s.turnOrder).toEqual(["t-1", "t-2"]);
    expect(s.turns["t-1"].map((x) => [x.index, x.status, x.result, x.errorCode])).toEqual([
      [1, "ok", "navigated", null],
      [2, "error", "tab moved", "origin_not_allowed"],
    ]);
    expect(s.turns["t-2"][0].status).toBe("running");
  });

  it("takes the tab and sites of an answer, and forgets them on reset", () => {
    let s = C.sent(C.empty(), "open a.test");
    s = C.browserAnswered(s, { message: "Opened it.", toolCalls: 1, model: "m/x", tabId: "tab-1", origins: ["https://a.test"] });
    expect(s).toMatchObject({ pending: false, tabId: "tab-1", origins: ["https://a.test"] });
    expect(s.entries.at(-1)).toEqual({ role: "assistant", text: "Opened it." });
    expect(C.browserReset()).toEqual(C.empty());
  });

  it.each([
    ["no_byok_key: add an OpenRouter key in Settings → BYOK to let the chat use the browser", "no_byok_key", "settings"],
    ["keychain_unavailable: locked", "keychain_unavailable", "settings"],
    ["model_without_tools: m/x cannot call tools; pick another model for browser mode", "model_without_tools", "models"],
    ["stopped: the user stopped the chat", "stopped", null],
    ["Developer mode commands are only available to Orvane's main window", "", null],
  ])("%s links to %s", (display, code, action) => {
    expect(C.turnError(display)).toEqual({ code, text: display, action });
  });
});
