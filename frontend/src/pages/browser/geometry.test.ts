import { describe, expect, it } from "vitest";
import { clearOf, createGeometryReporter, geometryKey, HIDDEN_KEY, isReportable, type HostBounds } from "./geometry";

describe("native viewport geometry", () => {
  it("keys a visible rectangle by its rounded edges and a hidden one by zeros", () => {
    expect(geometryKey({ left: 10.4, top: 20.6, width: 300.5, height: 200 }, true)).toBe("10:21:301:200:1");
    expect(geometryKey({ left: 10, top: 20, width: 300, height: 200 }, false)).toBe(HIDDEN_KEY);
    expect(geometryKey(null, true)).toBe(HIDDEN_KEY);
  });

  it.each([
    [{ left: 0, top: 0, width: 9, height: 9 }, true, false, true, true],
    [{ left: 0, top: 0, width: 8, height: 400 }, true, false, true, false],
    [{ left: 0, top: 0, width: 400, height: 400 }, false, false, true, false],
    [{ left: 0, top: 0, width: 400, height: 400 }, true, true, true, false],
    [{ left: 0, top: 0, width: 400, height: 400 }, true, false, false, false],
    [null, true, false, true, false],
  ])("%j shown=%s modal=%s page=%s is reportable: %s", (rect, shown, modal, page, want) => {
    expect(isReportable(rect, shown, modal, page)).toBe(want);
  });

  it("reports only changes, each with a newer generation shared by every reporter", () => {
    const sent: HostBounds[] = [];
    const a = createGeometryReporter((b) => sent.push(b), () => 2);
    const b = createGeometryReporter((x) => sent.push(x), () => 0);
    const rect = { left: 1.2, top: 2.7, width: 640, height: 480 };
    expect(a.report(rect, true)).toBe(true);
    expect(a.report({ ...rect, left: 1.4 }, true)).toBe(false); // same rounded key
    expect(a.report(rect, false)).toBe(true);
    expect(a.report(rect, false, true)).toBe(true); // forced after focus comes back
    expect(b.report(rect, true)).toBe(true);
    expect(sent.map((s) => s.generation)).toEqual([1, 2, 3, 4].map((n) => sent[0].generation + n - 1));
    expect(sent[0]).toEqual({ left: 1, top: 3, width: 640, height: 480, visible: true, dpr: 2, generation: sent[0].generation });
    expect(sent[1]).toMatchObject({ left: 0, top: 0, width: 0, height: 0, visible: false });
    expect(sent[3].dpr).toBe(1); // unknown ratio
  });
});

describe("what floats over the page stays clear of the native view", () => {
  const view = { left: 800, top: 100, width: 600, height: 800 };
  it.each([
    ["nothing floats", [], view],
    ["a pill beside the view", [{ left: 500, top: 700, width: 200, height: 40 }], view],
    ["a pill in its lower half: the view ends above it", [{ left: 1100, top: 700, width: 280, height: 40 }], { ...view, height: 600 }],
    ["a notice in its upper half: the view starts under it", [{ left: 1100, top: 80, width: 280, height: 60 }], { ...view, top: 140, height: 760 }],
    [
      "one of each",
      [
        { left: 1100, top: 700, width: 280, height: 40 },
        { left: 1100, top: 80, width: 280, height: 60 },
      ],
      { ...view, top: 140, height: 560 },
    ],
    ["a hidden one takes nothing", [{ left: 1100, top: 700, width: 0, height: 0 }], view],
  ])("%s", (_name, floats, want) => expect(clearOf(view, floats)).toEqual(want));
});
