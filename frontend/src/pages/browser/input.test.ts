// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  buttonName,
  clipboardShortcut,
  compositionEvent,
  createMoveThrottle,
  keyEvent,
  mapToPage,
  modifierBits,
  mouseEvent,
  needsTakeover,
  startsPress,
  wheelEvent,
} from "./input";
import type { FrameMeta } from "./state";

const meta = (m: Partial<FrameMeta> = {}): FrameMeta => ({
  offsetTop: 0,
  pageScaleFactor: 1,
  deviceWidth: 1280,
  deviceHeight: 800,
  scrollX: 0,
  scrollY: 0,
  ...m,
});
const none = { altKey: false, ctrlKey: false, metaKey: false, shiftKey: false };

describe("frame positions map to page coordinates", () => {
  it.each([
    ["same size", 100, 50, { naturalWidth: 1280, displayWidth: 1280 }, meta(), { x: 100, y: 50 }],
    ["shown at half size", 100, 50, { naturalWidth: 1280, displayWidth: 640 }, meta(), { x: 200, y: 100 }],
    ["frame at half the device size", 100, 50, { naturalWidth: 640, displayWidth: 640 }, meta(), { x: 200, y: 100 }],
    ["scrolled", 10, 10, { naturalWidth: 1280, displayWidth: 1280 }, meta({ scrollX: 5, scrollY: 300 }), { x: 15, y: 310 }],
    ["zoomed with an offset", 100, 100, { naturalWidth: 1280, displayWidth: 1280 }, meta({ pageScaleFactor: 2, offsetTop: 20 }), { x: 50, y: 40 }],
    ["zero scale counts as one", 30, 40, { naturalWidth: 1280, displayWidth: 1280 }, meta({ pageScaleFactor: 0 }), { x: 30, y: 40 }],
  ])("%s", (_name, x, y, image, m, want) => {
    expect(mapToPage(x, y, image, m)).toEqual(want);
  });

  it("gives nothing while a width is unknown", () => {
    expect(mapToPage(1, 1, { naturalWidth: 0, displayWidth: 10 }, meta())).toBeNull();
    expect(mapToPage(1, 1, { naturalWidth: 10, displayWidth: 0 }, meta())).toBeNull();
    expect(mapToPage(1, 1, { naturalWidth: 10, displayWidth: 10 }, meta({ deviceWidth: 0 }))).toBeNull();
  });
});

describe("input events", () => {
  it("encodes modifiers and buttons", () => {
    expect(modifierBits({ altKey: true, ctrlKey: true, metaKey: true, shiftKey: true })).toBe(15);
    expect(modifierBits({ ...none, metaKey: true, shiftKey: true })).toBe(12);
    expect([0, 1, 2, 3].map(buttonName)).toEqual(["left", "middle", "right", "left"]);
    expect([0, 1, 2].map(startsPress)).toEqual([true, false, true]);
  });

  it("builds mouse and wheel events", () => {
    expect(mouseEvent("press", { x: 1, y: 2 }, { ...none, ctrlKey: true, button: 2, detail: 0 })).toEqual({
      kind: "mouse",
      action: "press",
      x: 1,
      y: 2,
      button: "right",
      click_count: 1,
      modifiers: 2,
    });
    expect(mouseEvent("move", { x: 1, y: 2 }, { ...none, button: 0, detail: 0 })).toEqual({ kind: "mouse", action: "move", x: 1, y: 2, modifiers: 0 });
    expect(wheelEvent({ x: 0, y: 0 }, 0, 0, none)).toBeNull();
    expect(wheelEvent({ x: 3, y: 4 }, 0, -120, { ...none, shiftKey: true })).toEqual({
      kind: "wheel",
      x: 3,
      y: 4,
      delta_x: 0,
      delta_y: -120,
      modifiers: 8,
    });
  });

  it.each([
    ["typed character", "down", { key: "a", code: "KeyA", keyCode: 65, ...none }, { text: "a" }],
    ["typed character with shift", "down", { key: "A", code: "KeyA", keyCode: 65, ...none, shiftKey: true }, { text: "A", modifiers: 8 }],
    ["character with ctrl types nothing", "down", { key: "a", code: "KeyA", keyCode: 65, ...none, ctrlKey: true }, { modifiers: 2 }],
    ["named key", "down", { key: "Enter", code: "Enter", keyCode: 13, ...none }, {}],
    ["named key up", "up", { key: "Enter", code: "Enter", keyCode: 13, ...none }, {}],
    ["typed character up is not sent", "up", { key: "a", code: "KeyA", keyCode: 65, ...none }, null],
    ["shortcut up is sent", "up", { key: "a", code: "KeyA", keyCode: 65, ...none, metaKey: true }, { modifiers: 4 }],
  ] as const)("%s", (_name, action, e, extra) => {
    const got = keyEvent(action, e);
    if (extra === null) return expect(got).toBeNull();
    const hasText = "text" in extra;
    expect(got).toEqual({ kind: "key", action, key: e.key, code: e.code, key_code: e.keyCode, modifiers: 0, ...extra });
    expect(got && "text" in got).toBe(hasText);
  });

  it("takes copy and paste for the panel", () => {
    const k = (key: string, m: Partial<typeof none>) => ({ key, code: "", keyCode: 0, ...none, ...m });
    expect(clipboardShortcut(k("c", { metaKey: true }))).toBe("copy");
    expect(clipboardShortcut(k("V", { ctrlKey: true }))).toBe("paste");
    expect(clipboardShortcut(k("c", { ctrlKey: true, altKey: true }))).toBeNull();
    expect(clipboardShortcut(k("c", {}))).toBeNull();
  });

  it("sends composition as it changes and its result at the end", () => {
    expect(compositionEvent("update", "ni")).toEqual({ kind: "ime", action: "set", value: "ni", selection_start: 2, selection_end: 2 });
    expect(compositionEvent("update", "")).toBeNull();
    expect(compositionEvent("end", "你")).toEqual({ kind: "text", value: "你" });
    expect(compositionEvent("end", "")).toEqual({ kind: "ime", action: "clear" });
  });

  it("sends at most 20 moves a second, 25 while dragging", () => {
    let t = 0;
    const allow = createMoveThrottle(() => t);
    const count = (from: number, dragging: boolean) => {
      let n = 0;
      for (t = from; t < from + 1000; t += 5) if (allow(dragging)) n++;
      return n;
    };
    expect(count(1000, false)).toBe(20);
    expect(count(5000, true)).toBe(25);
  });

  it("asks for take-over while the agent drives or waits for confirmation", () => {
    expect(["ai_active", "confirm_pending", "human_control", "picking"].map(needsTakeover)).toEqual([true, true, false, false]);
  });
});
