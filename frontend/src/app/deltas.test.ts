import { afterEach, describe, expect, it, vi } from "vitest";
import type { BootstrapState, Json } from "../bridge/state";
import { coalesceDeltas, createDeltaQueue, createEarlyDeltas } from "./deltas";
import { applyConversationDelta, type Delta } from "./state";

describe("delta queue", () => {
  it("applies the deltas of one script together, in order, once it is done", () => {
    const tasks: (() => void)[] = [];
    const applied: Delta[][] = [];
    const q = createDeltaQueue((l) => applied.push(l), (fn) => tasks.push(fn));
    for (let i = 0; i < 1000; i++) q.push({ messageId: "m", itemId: "a", deltaType: "text", delta: `${i},` });
    q.push({ messageId: "m", itemId: "a", status: "completed" });
    expect(applied).toEqual([]);
    expect(tasks).toHaveLength(1); // one update scheduled for the whole script
    tasks.shift()!();
    expect(applied).toHaveLength(1);
    const text = Array.from({ length: 1000 }, (_, i) => `${i},`).join("");
    expect(applied[0]).toEqual([
      { messageId: "m", itemId: "a", deltaType: "text", delta: text },
      { messageId: "m", itemId: "a", status: "completed" },
    ]);
    // The next script gets its own update.
    q.push({ messageId: "m", itemId: "b", deltaType: "text", delta: "x" });
    expect(tasks).toHaveLength(1);
  });

  it("flush applies at once, so a newer state never sees older deltas after it", () => {
    const tasks: (() => void)[] = [];
    const applied: Delta[][] = [];
    const q = createDeltaQueue((l) => applied.push(l), (fn) => tasks.push(fn));
    q.push({ messageId: "m", itemId: "a", deltaType: "text", delta: "x" });
    q.flush();
    expect(applied).toEqual([[{ messageId: "m", itemId: "a", deltaType: "text", delta: "x" }]]);
    tasks.shift()!(); // the scheduled run finds nothing left
    expect(applied).toHaveLength(1);
  });

  it("merges only adjacent plain text of the same item and kind", () => {
    const cases: { name: string; input: Delta[]; want: number }[] = [
      { name: "same item", input: [{ itemId: "a", delta: "1" }, { itemId: "a", delta: "2" }], want: 1 },
      { name: "other item", input: [{ itemId: "a", delta: "1" }, { itemId: "b", delta: "2" }], want: 2 },
      { name: "other kind", input: [{ itemId: "a", delta: "1" }, { itemId: "a", deltaType: "reasoning", delta: "2" }], want: 2 },
      { name: "status between", input: [{ itemId: "a", delta: "1" }, { itemId: "a", status: "x" }, { itemId: "a", delta: "2" }], want: 3 },
      { name: "whole item", input: [{ itemId: "a", delta: "1" }, { item: { id: "a", kind: "agent_message" } }, { itemId: "a", delta: "2" }], want: 3 },
      { name: "other message", input: [{ messageId: "m", itemId: "a", delta: "1" }, { messageId: "n", itemId: "a", delta: "2" }], want: 2 },
    ];
    for (const c of cases) {
      const out = coalesceDeltas(c.input);
      expect(out, c.name).toHaveLength(c.want);
      expect(out.map((d) => d.delta ?? "").join(""), c.name).toBe(c.input.map((d) => d.delta ?? "").join(""));
    }
  });

  describe("by default, once per animation frame", () => {
    const frames: FrameRequestCallback[] = [];
    afterEach(() => {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      frames.length = 0;
    });
    const setup = () => {
      vi.useFakeTimers();
      vi.stubGlobal("requestAnimationFrame", (fn: FrameRequestCallback) => frames.push(fn));
      const applied: Delta[][] = [];
      return { applied, q: createDeltaQueue((l) => applied.push(l)) };
    };

    it("applies the scripts that came between two frames in one update, in order", async () => {
      const { applied, q } = setup();
      for (let script = 0; script < 3; script++) {
        q.push({ messageId: "m", itemId: "a", delta: `${script}a` });
        q.push({ messageId: "m", itemId: "a", delta: `${script}b` });
        await Promise.resolve(); // the next script runs in a later task
      }
      q.push({ messageId: "m", itemId: "a", status: "completed" });
      expect(applied).toEqual([]);
      frames.splice(0).forEach((f) => f(0));
      expect(applied).toEqual([
        [
          { messageId: "m", itemId: "a", delta: "0a0b1a1b2a2b" },
          { messageId: "m", itemId: "a", status: "completed" },
        ],
      ]);
      vi.advanceTimersByTime(1000); // the stand-in timer of that frame finds nothing more
      expect(applied).toHaveLength(1);
    });

    it("still applies them when the page gets no frames (hidden)", () => {
      const { applied, q } = setup();
      q.push({ messageId: "m", itemId: "a", delta: "x" });
      vi.advanceTimersByTime(99);
      expect(applied).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(applied).toEqual([[{ messageId: "m", itemId: "a", delta: "x" }]]);
      frames.splice(0).forEach((f) => f(0)); // a late frame applies nothing twice
      expect(applied).toHaveLength(1);
    });
  });
});

describe("deltas of a reply the page does not hold yet", () => {
  // A reply as the desktop streams it: the whole item at its start, its words, the whole item at its end.
  const start: Delta = { messageId: "m", itemId: "i", item: { id: "i", kind: "agent_message", status: "running" } };
  const words = ["[hold]", " a", " reply"].map((delta): Delta => ({ messageId: "m", itemId: "i", delta }));
  const end: Delta = {
    messageId: "m",
    itemId: "i",
    item: { id: "i", kind: "agent_message", status: "completed", text: "[hold] a reply" },
  };
  const reply = (items: Json[]): Json => ({ id: "m", role: "assistant", state: "streaming", items });
  const item = (text: string, status = "running"): Json => ({ id: "i", kind: "agent_message", status, text });
  // The state that brings the reply, then what was kept applied on top of it.
  const shown = (sent: Delta[], read: Json, bounds?: [number, number]) => {
    const early = createEarlyDeltas(...(bounds ?? []));
    for (const d of sent) early.keep(structuredClone(d));
    const state = { messages: [structuredClone(read)] } as unknown as BootstrapState;
    for (const d of early.take((id) => id === "m")) applyConversationDelta(state, d);
    return (state.messages[0] as Json).items;
  };

  it.each([
    ["read before the reply began", [start, ...words], reply([]), [item("[hold] a reply")]],
    ["read after its first word", [start, ...words], reply([item("[hold]")]), [item("[hold] a reply")]],
    ["read after every word", [start, ...words], reply([item("[hold] a reply")]), [item("[hold] a reply")]],
    ["read after its end", [start, ...words, end], reply([item("[hold] a reply", "completed")]), [item("[hold] a reply", "completed")]],
    // Whatever came before the item's start is left out, and so is an item whose start is not kept.
    ["whose start fell out of the bounds", [start, ...words], reply([item("[hold]")]), [item("[hold]")], [3, 16]],
  ] as const)("shows the whole reply from a state %s", (_what, sent, read, want, bounds?: readonly [number, number]) => {
    expect(shown([...sent], read, bounds ? [...bounds] : undefined)).toEqual(want);
  });

  it("keeps them until the reply is held, for the newest replies only", () => {
    const early = createEarlyDeltas(10, 2);
    for (const id of ["a", "b", "c"]) early.keep({ ...start, messageId: id });
    expect(early.take((id) => id === "x")).toEqual([]);
    expect(early.take(() => true).map((d) => d.messageId)).toEqual(["b", "c"]);
    expect(early.take(() => true)).toEqual([]);
  });
});
