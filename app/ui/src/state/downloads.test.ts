import { describe, expect, it } from "vitest";
import * as D from "./downloads";

const start = { id: "d1", tab_id: "t", url: "http://x/a", name: "a (1).txt", path: "/dl/a (1).txt" };

describe("downloads", () => {
  it("follows one download from start to finish", () => {
    let list = D.started([], start);
    list = D.progressed(list, { id: "d1", received: 400, total: 1000 });
    expect(D.progressText(list[0])).toBe("40%");
    list = D.finished(list, { id: "d1", path: "/dl/a (1).txt", received: 1000 });
    expect(list).toEqual([
      { id: "d1", name: "a (1).txt", path: "/dl/a (1).txt", received: 1000, total: 1000, state: "done", reason: null },
    ]);
    expect(D.progressed(list, { id: "d1", received: 5, total: null })[0].state).toBe("done");
    expect(D.dismiss(list, "d1")).toEqual([]);
  });

  it("keeps the reason of a failure, also for one refused before it began", () => {
    const list = D.failed(D.started([], start), { id: "d1", tab_id: "t", reason: "Connection reset" });
    expect(D.progressText(list[0])).toBe("Connection reset");
    const refused = D.failed([], { id: "d9", tab_id: "t", reason: "too many" });
    expect(refused[0]).toMatchObject({ id: "d9", state: "failed", reason: "too many" });
  });

  it.each([
    [0, null, "0 B"],
    [2048, null, "2.0 KB"],
    [3 * 1024 * 1024, 0, "3.0 MB"],
    [999, 1000, "99%"],
  ])("%i of %s reads %s", (received, total, text) => {
    expect(D.progressText({ ...D.started([], start)[0], received, total })).toBe(text);
  });
});
