import { describe, expect, it } from "vitest";
import { isAppKey } from "./keys";

describe("keys a terminal leaves to the app", () => {
  const press = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    ["F6 leaves", press("F6"), true],
    ["Shift+F6 leaves too", press("F6", { shiftKey: true }), true],
    ["Ctrl+K opens the palette", press("k", { ctrlKey: true }), true],
    ["Ctrl+K with Caps Lock", press("K", { ctrlKey: true }), true],
    ["Tab is the shell's", press("Tab"), false],
    ["Shift+Tab is the shell's", press("Tab", { shiftKey: true }), false],
    ["Escape is the shell's", press("Escape"), false],
    ["a typed k is the shell's", press("k"), false],
    ["Ctrl+Alt+K is the shell's", press("k", { ctrlKey: true, altKey: true }), false],
    ["Ctrl+F6 is the shell's", press("F6", { ctrlKey: true }), false],
  ])("%s", (_name, e, app) => expect(isAppKey(e)).toBe(app));
});
