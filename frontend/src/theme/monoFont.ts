// The font family list of every monospaced text, the terminal's included. A CSS list cannot
// be trusted to fall through a family that is not installed: fontconfig may hand over a
// proportional substitute that the engine accepts (Noto CJK does for Chinese locales). So
// each preferred family is measured alone and kept only when it really draws monospaced.

// In order of preference; the platforms the app runs on each have some of them.
export const MONO_FAMILIES = [
  '"Cascadia Mono"',
  '"Consolas"',
  '"SFMono-Regular"',
  "ui-monospace",
  '"DejaVu Sans Mono"',
  '"Noto Sans Mono CJK SC"',
];

export const MONO_FONT_PROPERTY = "--kyn-font-mono";

// The width of `text` drawn in `family` alone; 0 when it cannot be measured.
export type MeasureText = (family: string, text: string) => number;

const NARROW = "i".repeat(10);
const WIDE = "m".repeat(10);

// The families that draw monospaced, in their order, then the generic family, which is
// monospaced everywhere and so ends the list.
export function monospacedFamilies(families: readonly string[], measure: MeasureText): string {
  const kept = families.filter((family) => {
    const narrow = measure(family, NARROW);
    return narrow > 0 && Math.abs(narrow - measure(family, WIDE)) < 0.5;
  });
  return [...kept, "monospace"].join(", ");
}

// Measures as the terminal emulator measures its cell. An engine without OffscreenCanvas
// measures nothing and so keeps the generic family alone.
function canvasMeasure(): MeasureText {
  const ctx = typeof OffscreenCanvas === "undefined" ? null : new OffscreenCanvas(1, 1).getContext("2d");
  return (family, text) => {
    if (!ctx) return 0;
    ctx.font = `16px ${family}`;
    return ctx.measureText(text).width;
  };
}

let resolved: string | undefined;

// Measured once, at the first call.
export function monoFont(): string {
  return (resolved ??= monospacedFamilies(MONO_FAMILIES, canvasMeasure()));
}

// Sets the page's token to the measured list; until then it is the generic family (tokens.css).
// Measuring costs tens of milliseconds of font matching, so it runs after the next frame is drawn.
export function applyMonoFontAfterPaint(root: HTMLElement): void {
  requestAnimationFrame(() => setTimeout(() => root.style.setProperty(MONO_FONT_PROPERTY, monoFont()), 0));
}
