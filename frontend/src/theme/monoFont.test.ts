// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MONO_FAMILIES, monospacedFamilies } from "./monoFont";

// Widths of ten "i" and ten "m" as an engine draws each family alone: an absent family in
// the default proportional font, a substituted one in the substitute's.
const SANS = { i: 40, m: 150 };
const fonts: Record<string, { i: number; m: number }> = {
  '"Absent"': SANS,
  '"Substituted"': { i: 40, m: 120 },
  '"Real Mono"': { i: 80, m: 80 },
  '"Other Mono"': { i: 100, m: 100 },
  '"Unmeasurable"': { i: 0, m: 0 },
};
const measure = (family: string, text: string) => {
  const f = fonts[family] ?? SANS;
  return text.startsWith("i") ? f.i : f.m;
};

describe("monospaced families", () => {
  it.each([
    ["an absent family", ['"Absent"', '"Real Mono"'], '"Real Mono", monospace'],
    ["a proportional substitute", ['"Substituted"', '"Real Mono"'], '"Real Mono", monospace'],
    ["a real monospaced family", ['"Real Mono"'], '"Real Mono", monospace'],
    ["none drawn monospaced", ['"Absent"', '"Substituted"', '"Unmeasurable"'], "monospace"],
    ["no families", [], "monospace"],
    ["the order given", ['"Other Mono"', '"Absent"', '"Real Mono"'], '"Other Mono", "Real Mono", monospace'],
  ])("keeps what draws monospaced: %s", (_, families, want) => expect(monospacedFamilies(families, measure)).toBe(want));

  it("measures each family alone, both texts", () => {
    const asked: string[] = [];
    monospacedFamilies(MONO_FAMILIES, (family, text) => {
      asked.push(`${family} ${text}`);
      return 10;
    });
    expect(asked).toEqual(MONO_FAMILIES.flatMap((f) => [`${f} iiiiiiiiii`, `${f} mmmmmmmmmm`]));
  });
});
