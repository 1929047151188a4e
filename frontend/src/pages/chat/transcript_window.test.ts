// @vitest-environment node
import { describe, expect, it } from "vitest";
import { chooseWindow, ESTIMATED_HEIGHT, Heights, indexAt } from "./transcript_window";

const keys = (n: number) => Array.from({ length: n }, (_, i) => `m${i}`);

describe("transcript window", () => {
  it("places measured messages at their heights and the others at the measured mean", () => {
    const h = new Heights();
    expect(Array.from(h.offsets(keys(2), 10))).toEqual([0, ESTIMATED_HEIGHT + 10, 2 * (ESTIMATED_HEIGHT + 10)]);
    h.set("m0", 50);
    h.set("m2", 150);
    h.set("m2", 90); // a message that changed size counts once, at its new height
    expect(Array.from(h.offsets(keys(4), 10))).toEqual([0, 60, 140, 240, 320]);
  });

  it.each([
    [-50, 0],
    [0, 0],
    [59.9, 0],
    [60, 1], // the gap below a message belongs to it
    [139, 1],
    [140, 2],
    [10_000, 3],
  ])("the message at %d is %d", (y, want) => {
    expect(indexAt(Float64Array.from([0, 60, 140, 240, 320]), y)).toBe(want);
  });

  const offs = (n: number, each = 100) => Float64Array.from({ length: n + 1 }, (_, i) => i * each);
  const none = { start: 0, end: 0, before: 0, after: 0 };

  it("holds the view and a screen either side, padded for the rest", () => {
    const w = chooseWindow(offs(2000), 100_000, 600, none);
    expect(w).toEqual({ start: 994, end: 1013, before: 99_400, after: (2000 - 1013) * 100 });
    const bottom = chooseWindow(offs(2000), 200_000 - 600, 600, none);
    expect(bottom.end).toBe(2000);
    expect(bottom.after).toBe(0);
    expect(chooseWindow(offs(0), 0, 600, none)).toEqual(none);
    expect(chooseWindow(offs(3), 0, 600, none)).toEqual({ start: 0, end: 3, before: 0, after: 0 });
  });

  it("keeps the window for small moves and replaces it once the view nears its edge or leaves it behind", () => {
    const o = offs(2000);
    const w = chooseWindow(o, 100_000, 600, none);
    expect(chooseWindow(o, 100_000 + 300, 600, w)).toEqual(w);
    const near = chooseWindow(o, 100_000 + 500, 600, w);
    expect(near.end).toBeGreaterThan(w.end);
    expect(near.start).toBeLessThanOrEqual(1000);
    const far = chooseWindow(o, 10_000, 600, w);
    expect(far.start).toBe(94);
    // Messages removed from the end: the window never points past the list.
    expect(chooseWindow(offs(10), 0, 600, w)).toEqual({ start: 0, end: 10, before: 0, after: 0 });
  });

  it("forgets the heights of messages that left, once they outnumber the list", () => {
    const h = new Heights();
    for (let i = 0; i < 200; i++) h.set(`old${i}`, 1000);
    h.set("m0", 40);
    h.prune(["m0"]);
    // The mean is the kept message's alone again.
    expect(Array.from(h.offsets(["m0", "new"], 0))).toEqual([0, 40, 80]);
  });
});
