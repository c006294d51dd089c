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

  it("places each turn's steps after the message that started it", () => {
    let s = C.sent(C.empty(), "first");
    s = C.stepped(s, step({}));
    s = C.browserAnswered(s, { message: "Done.", toolCalls: 1, model: "m/x", origins: [] });
    s = C.stepped(s, step({ status: "ok" }));
    s = C.stepped(C.sent(s, "second"), step({ turnId: "t-2" }));
    expect(s.turnAt).toEqual({ "t-1": 1, "t-2": 3 });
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

describe("results and links", () => {
  it.each([
    ["https://a.test/x?q=1", "https://a.test/x?q=1"],
    [" http://127.0.0.1:8080 ", "http://127.0.0.1:8080/"],
    ["HTTPS://A.test/", "https://a.test/"],
    ["javascript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["file:///etc/passwd", null],
    ["about:blank", null],
    ["/relative/path", null],
    ["a.test/page", null],
    [42, null],
  ])("%j opens as %j", (raw, url) => {
    expect(C.webUrl(raw)).toBe(url);
  });

  it("keeps the openable items of each record, in order, once each", () => {
    const web = {
      action: "web",
      service: "web",
      data: {
        items: [
          { title: "First", url: "https://a.test/1" },
          { title: "Hostile", url: "javascript:alert(1)" },
          { title: "Inline", url: "data:text/html,x" },
          { title: "  ", url: "https://a.test/2" },
          { title: "Again", url: "https://a.test/1" },
          { name: "By name", link: "http://b.test/" },
          "not an item",
          { title: "No address" },
        ],
      },
    };
    const service = { action: "news", data: [{ title: "A story", url: "https://news.test/s" }] };
    expect(C.resultLinks({ results: [web, service, { data: { items: "no list" } }, null] })).toEqual([
      { title: "First", url: "https://a.test/1" },
      { title: "https://a.test/2", url: "https://a.test/2" },
      { title: "By name", url: "http://b.test/" },
      { title: "A story", url: "https://news.test/s" },
    ]);
    expect(C.resultLinks({ results: "not a list" })).toEqual([]);
  });

  it("adds a results entry only when something can be opened", () => {
    const none = C.resulted(C.empty(), { results: [{ data: { items: [{ title: "x", url: "javascript:void 0" }] } }] });
    expect(none.entries).toEqual([]);
    const one = C.resulted(C.empty(), { results: [{ data: { items: [{ title: "x", url: "https://a.test/" }] } }] });
    expect(one.entries).toEqual([{ role: "results", text: "", links: [{ title: "x", url: "https://a.test/" }] }]);
  });

  it.each([
    ["no links here", [{ text: "no links here" }]],
    ["See https://a.test/page.", [{ text: "See " }, { text: "https://a.test/page", url: "https://a.test/page" }, { text: "." }]],
    [
      "Read [the story](https://a.test/s) or (http://b.test/x), then stop",
      [
        { text: "Read " },
        { text: "the story", url: "https://a.test/s" },
        { text: " or (" },
        { text: "http://b.test/x", url: "http://b.test/x" },
        { text: "), then stop" },
      ],
    ],
    ["Click [here](javascript:alert(1)) now", [{ text: "Click here now" }]],
    ["[Wiki](https://w.test/A_(b)) ok", [{ text: "Wiki", url: "https://w.test/A_(b)" }, { text: " ok" }]],
    ["[local](file:///etc/passwd)", [{ text: "local" }]],
    ["http://", [{ text: "http://" }]],
  ])("%j reads as %j", (text, parts) => {
    expect(C.textParts(text)).toEqual(parts);
  });
});
