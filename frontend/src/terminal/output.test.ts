// @vitest-environment node
import { describe, expect, it } from "vitest";
import { OutputRouter } from "./output";

describe("OutputRouter", () => {
  it("keeps output that arrives before the emulator and writes it first, in order", () => {
    const r = new OutputRouter();
    r.push({ sessionId: "terminal-1", data: "$ l" });
    r.push({ sessionId: "terminal-2", data: "other" });
    r.push({ sessionId: "terminal-1", data: "s\r\n" });
    const got: string[] = [];
    r.register("terminal-1", (d) => got.push(d));
    r.push({ sessionId: "terminal-1", data: "a.txt\r\n" });
    expect(got.join("")).toBe("$ ls\r\na.txt\r\n");
    expect(got[0]).toBe("$ ls\r\n");
    expect(r.pending()).toEqual(["terminal-2"]);
  });

  it("ignores events without session or data", () => {
    const r = new OutputRouter();
    const got: string[] = [];
    r.register("t", (d) => got.push(d));
    for (const p of [null, undefined, {}, { sessionId: "t" }, { sessionId: "t", data: "" }, { data: "x" }, { sessionId: "t", data: 5 }])
      r.push(p as never);
    expect(got).toEqual([]);
    expect(r.pending()).toEqual([]);
  });

  it("queues again once an emulator is gone, and forgets a closed session", () => {
    const r = new OutputRouter();
    const first: string[] = [];
    const off = r.register("t", (d) => first.push(d));
    off();
    r.push({ sessionId: "t", data: "later" });
    expect(first).toEqual([]);
    const second: string[] = [];
    r.register("t", (d) => second.push(d));
    expect(second).toEqual(["later"]);
    off(); // a stale unregister leaves the newer emulator alone
    r.push({ sessionId: "t", data: "!" });
    expect(second).toEqual(["later", "!"]);
    r.forget("t");
    r.push({ sessionId: "x", data: "q" });
    r.forget("x");
    expect(r.pending()).toEqual([]);
    // What a closed session still had on its way is not kept for an emulator that never comes.
    r.push({ sessionId: "x", data: "late" });
    r.push({ sessionId: "t", data: "late" });
    expect(r.pending()).toEqual([]);
    expect(second).toEqual(["later", "!"]);
  });
});
