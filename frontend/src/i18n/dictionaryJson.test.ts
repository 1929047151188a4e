// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dictionariesAsJson } from "../../vite.config";

const SOURCES: Record<string, string> = import.meta.glob(["./dictionary.ts", "./dictionaries/*.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});
const MODULES: Record<string, Record<string, string>> = import.meta.glob(["./dictionary.ts", "./dictionaries/*.ts"], {
  import: "DICTIONARY",
  eager: true,
});

// What the build ships for a source file: null when it leaves the file alone.
function shipped(code: string, id: string): unknown {
  const plugin = dictionariesAsJson();
  const transform = plugin.transform as (this: unknown, code: string, id: string) => { code: string } | null;
  const out = transform.call({ error: (message: string) => { throw new Error(message); } }, code, id);
  if (out === null) return null;
  const m = /^export const DICTIONARY = JSON\.parse\(("(?:[^"\\]|\\.)*")\);\n$/.exec(out.code);
  if (!m) throw new Error(`unexpected output: ${out.code.slice(0, 80)}`);
  return JSON.parse(JSON.parse(m[1]) as string);
}

describe("dictionaries shipped as JSON", () => {
  it("ships every dictionary with the same texts in the same order", () => {
    expect(Object.keys(SOURCES).length).toBeGreaterThan(2);
    for (const [path, code] of Object.entries(SOURCES)) {
      const texts = shipped(code, `/w/frontend/src/i18n/${path.slice(2)}`) as Record<string, string>;
      expect(Object.entries(texts), path).toEqual(Object.entries(MODULES[path]));
    }
  });

  const HEAD = "export const DICTIONARY: Record<string, string> = ";
  it.each([
    ["a text that is not a string", `${HEAD}{ a: "A", b: 2 };\n`, /"b" is not a string/],
    ["another export", `export const OTHER = 1;\n${HEAD}{ a: "A" };\n`, /holds only/],
    ["code before it", `const A = { a: "A" };\n${HEAD}{ ...A };\n`, /holds only/],
    ["a text read from elsewhere", `// texts\n${HEAD}{ a: LATER };\n`, /holds only.*LATER is not defined/],
  ])("refuses a dictionary with %s", (_case, code, error) => {
    expect(() => shipped(code, "/w/frontend/src/i18n/dictionaries/bad.ts")).toThrow(error);
  });

  it("leaves other files alone", () => {
    expect(shipped(`${HEAD}{ a: "A" };\n`, "/w/frontend/src/i18n/translate.ts")).toBeNull();
    expect(shipped(`${HEAD}{ a: "A" };\n`, "/w/frontend/src/pages/dictionaries/x.ts")).toBeNull();
  });
});
