import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emit, emitTo, invoke, listen } from "./bridge";

type Callback = (ok: boolean, replyJson: string) => void;
interface Call {
  cmd: string;
  args: unknown;
  reply: Callback;
}

const g = globalThis as unknown as {
  __orvaneIpc?: (cmd: string, payloadJson: string, cb: Callback) => void;
  __orvaneDispatch: (event: string, payloadJson: string) => void;
};

// A stand-in for the core: records every call; answers at once through
// `answer`, or leaves the call pending when `answer` returns undefined.
let calls: Call[];
let answer: (cmd: string, args: unknown) => [boolean, string] | undefined;

beforeEach(() => {
  calls = [];
  answer = () => [true, "null"];
  g.__orvaneIpc = (cmd, payloadJson, reply) => {
    const args = JSON.parse(payloadJson);
    calls.push({ cmd, args, reply });
    const a = answer(cmd, args);
    if (a) reply(a[0], a[1]);
  };
});

afterEach(() => {
  delete g.__orvaneIpc;
  vi.restoreAllMocks();
});

const named = (cmd: string) => calls.filter((c) => c.cmd === cmd);

describe("invoke", () => {
  it("sends the command with its JSON arguments and resolves the parsed reply", async () => {
    answer = () => [true, '"pong"'];
    await expect(invoke<string>("ping", { value: 1 })).resolves.toBe("pong");
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([["ping", { value: 1 }]]);
  });

  it("sends an empty object when no arguments are given", async () => {
    await invoke("ping");
    expect(calls[0].args).toEqual({});
  });

  it.each([
    ["null", null],
    ['{"a":[1,2]}', { a: [1, 2] }],
    ["", undefined],
  ])("resolves the reply %j", async (reply, value) => {
    answer = () => [true, reply];
    await expect(invoke("x")).resolves.toEqual(value);
  });

  it.each([
    ['"Command Ping not allowed by ACL"', "Command Ping not allowed by ACL"],
    ['"{\\"error\\":\\"not_found\\",\\"message\\":\\"No such bookmark.\\"}"', '{"error":"not_found","message":"No such bookmark."}'],
    ["not json", "not json"],
  ])("rejects with the error text of %s", async (reply, text) => {
    answer = () => [false, reply];
    await expect(invoke("Ping")).rejects.toBe(text);
  });

  it("rejects a malformed success reply instead of resolving garbage", async () => {
    answer = () => [true, "{oops"];
    await expect(invoke("ping")).rejects.toBe("malformed reply to ping");
  });

  it("rejects when the native function throws", async () => {
    g.__orvaneIpc = () => {
      throw new Error("channel closed");
    };
    await expect(invoke("ping")).rejects.toBe("channel closed");
  });

  it("rejects arguments that cannot become JSON", async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(invoke("ping", cyclic)).rejects.toMatch(/^arguments of ping are not JSON/);
    expect(calls).toEqual([]);
  });

  it("rejects with a clear text in a plain browser", async () => {
    delete g.__orvaneIpc;
    await expect(invoke("ping")).rejects.toBe("IPC is not available");
  });

  it("ignores a second answer to the same call", async () => {
    g.__orvaneIpc = (_cmd, _payload, reply) => {
      reply(true, "1");
      reply(false, '"late"');
    };
    await expect(invoke("ping")).resolves.toBe(1);
  });
});

describe("events", () => {
  it("registers each event name once and unregisters when the last handler goes", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const offA = await listen("bookmarks:changed", a);
    const offB = await listen("bookmarks:changed", b);
    expect(named("plugin:event|listen").map((c) => c.args)).toEqual([{ event: "bookmarks:changed" }]);

    g.__orvaneDispatch("bookmarks:changed", '{"n":1}');
    expect(a).toHaveBeenCalledWith({ event: "bookmarks:changed", payload: { n: 1 } });
    expect(b).toHaveBeenCalledTimes(1);

    offA();
    offA();
    expect(named("plugin:event|unlisten")).toEqual([]);
    g.__orvaneDispatch("bookmarks:changed", "2");
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenLastCalledWith({ event: "bookmarks:changed", payload: 2 });

    offB();
    expect(named("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "bookmarks:changed" }]);
    g.__orvaneDispatch("bookmarks:changed", "3");
    expect(b).toHaveBeenCalledTimes(2);

    const offAgain = await listen("bookmarks:changed", a);
    expect(named("plugin:event|listen")).toHaveLength(2);
    offAgain();
  });

  it("shares one pending registration between listeners", async () => {
    answer = (cmd) => (cmd === "plugin:event|listen" ? undefined : [true, "null"]);
    const first = listen("agent:token", vi.fn());
    const second = listen("agent:token", vi.fn());
    expect(named("plugin:event|listen")).toHaveLength(1);
    named("plugin:event|listen")[0].reply(true, "null");
    const offs = await Promise.all([first, second]);
    offs.forEach((off) => off());
    expect(named("plugin:event|unlisten")).toHaveLength(1);
  });

  it("rejects a refused registration, keeps no handler and retries on the next listen", async () => {
    answer = () => [false, '"Command plugin:event|listen not allowed by ACL"'];
    const handler = vi.fn();
    await expect(listen("agent:error", handler)).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    g.__orvaneDispatch("agent:error", "1");
    expect(handler).not.toHaveBeenCalled();

    answer = () => [true, "null"];
    const off = await listen("agent:error", handler);
    expect(named("plugin:event|listen")).toHaveLength(2);
    g.__orvaneDispatch("agent:error", "1");
    expect(handler).toHaveBeenCalledTimes(1);
    off();
  });

  it("keeps delivering when a handler throws or unlistens itself, and drops malformed payloads", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const later = vi.fn();
    let offSelf: () => void = () => undefined;
    const offThrow = await listen("tests:progress", () => {
      throw new Error("boom");
    });
    offSelf = await listen("tests:progress", () => offSelf());
    const offLater = await listen("tests:progress", later);

    g.__orvaneDispatch("tests:progress", "{bad");
    expect(later).not.toHaveBeenCalled();
    g.__orvaneDispatch("tests:progress", "5");
    g.__orvaneDispatch("tests:progress", "6");
    expect(later.mock.calls.map(([e]) => e.payload)).toEqual([5, 6]);
    offThrow();
    offLater();
    expect(named("plugin:event|unlisten")).toHaveLength(1);
  });

  it("ignores events nobody listens to", () => {
    expect(() => g.__orvaneDispatch("nobody:listens", "1")).not.toThrow();
  });

  it("defines the dispatch function hidden and fixed", () => {
    const d = Object.getOwnPropertyDescriptor(globalThis, "__orvaneDispatch");
    expect(d).toMatchObject({ writable: false, enumerable: false, configurable: false });
    expect(Object.keys(globalThis)).not.toContain("__orvaneDispatch");
    const original = g.__orvaneDispatch;
    expect(() => {
      "use strict";
      g.__orvaneDispatch = () => undefined;
    }).toThrow(TypeError);
    expect(g.__orvaneDispatch).toBe(original);
  });

  it.each([
    [() => emit("plugin:queue", { n: 1 }), "plugin:event|emit", { event: "plugin:queue", payload: { n: 1 } }],
    [() => emit("plugin:queue"), "plugin:event|emit", { event: "plugin:queue", payload: null }],
    [
      () => emitTo("pip", "playback:yield", { id: "a" }),
      "plugin:event|emit_to",
      { target: "pip", event: "playback:yield", payload: { id: "a" } },
    ],
  ])("emits through the framework command (%#)", async (send, cmd, args) => {
    await send();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([[cmd, args]]);
  });
});
