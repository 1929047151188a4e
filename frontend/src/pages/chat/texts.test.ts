// @vitest-environment node
import { describe, expect, it } from "vitest";
import { DICTIONARY } from "../../i18n/dictionary";

// Every fixed Chinese text of the chat page has an English entry.
const SOURCES: Record<string, string> = import.meta.glob(["./*.tsx", "./*.ts", "!./*.test.ts", "!./*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
});

// Features keep their texts in dictionaries of their own.
const FEATURE_DICTIONARIES = import.meta.glob<Record<string, string>>("../../i18n/dictionaries/*.ts", {
  import: "DICTIONARY",
  eager: true,
});
const KNOWN = new Set([...Object.keys(DICTIONARY), ...Object.values(FEATURE_DICTIONARIES).flatMap(Object.keys)]);

describe("chat page texts", () => {
  it("are all in the dictionary", () => {
    const missing: string[] = [];
    const han = /[\u4e00-\u9fff]/;
    let checked = 0;
    for (const [file, source] of Object.entries(SOURCES)) {
      for (const m of source.matchAll(/"([^"\n]*)"|>([^<>{}\n]+)</g)) {
        const t = (m[1] ?? m[2] ?? "").trim();
        if (!han.test(t) || t.includes("${")) continue;
        checked++;
        if (!KNOWN.has(t)) missing.push(`${file}: ${t}`);
      }
    }
    expect(checked).toBeGreaterThan(30);
    expect(missing).toEqual([]);
  });
});
