// @vitest-environment node
import { describe, expect, it } from "vitest";
import { backendTable } from "./backend";
import { DICTIONARY } from "./dictionary";

// Every fixed Chinese text the frame renders has an English entry. Texts that carry
// both languages themselves (layout errors) or are matched by rules are exempt.
const FRAME_FILES: Record<string, string> = import.meta.glob(
  ["../app/App.tsx", "../app/boundary.tsx", "../layout/LayoutMenu.tsx", "../layout/layouts.ts", "../boot/failure.ts", "../main.tsx"],
  { query: "?raw", import: "default", eager: true },
);
const EXEMPT = new Set([
  "已有同名布局，请换一个名称。",
  "请输入 1–60 个字符的名称，不能包含换行或控制字符。",
  "此布局已被移除，请刷新列表。",
  "无法读取自定义布局，原有记录未改动。",
  "无法保存或读取布局，请检查本机存储后重试。",
]);

function chineseTexts(source: string): string[] {
  const out = new Set<string>();
  const han = /[\u4e00-\u9fff]/;
  // String literals and JSX text runs.
  for (const m of source.matchAll(/"([^"\n]*)"|>([^<>{}\n]+)</g)) {
    const t = (m[1] ?? m[2] ?? "").trim();
    if (han.test(t) && !t.includes("${")) out.add(t);
  }
  return [...out];
}

describe("frame dictionary", () => {
  it("covers the frame's own texts", () => {
    const missing: string[] = [];
    let checked = 0;
    expect(Object.keys(FRAME_FILES)).toHaveLength(6);
    for (const [file, source] of Object.entries(FRAME_FILES)) {
      for (const t of chineseTexts(source)) {
        checked++;
        if (!(t in DICTIONARY) && !EXEMPT.has(t)) missing.push(`${file}: ${t}`);
      }
    }
    expect(checked).toBeGreaterThan(40);
    expect(missing).toEqual([]);
  });
});

// The page holds one dictionary: a text two features give different English would read
// as whichever file loads last, on every page.
const FEATURES = import.meta.glob<Record<string, string>>("./dictionaries/*.ts", { import: "DICTIONARY", eager: true });

describe("feature dictionaries", () => {
  it("never give one text two English texts", () => {
    const seen = new Map<string, { file: string; en: string }>();
    const conflicts: string[] = [];
    for (const [file, entries] of [["./dictionary.ts", DICTIONARY] as const, ...Object.entries(FEATURES)]) {
      for (const [zh, en] of Object.entries(entries)) {
        const first = seen.get(zh);
        if (first && first.en !== en) conflicts.push(`${zh}: ${first.file} "${first.en}", ${file} "${en}"`);
        if (!first) seen.set(zh, { file, en });
      }
    }
    expect(conflicts).toEqual([]);
  });
});

describe("English texts", () => {
  // The translator looks a text up as English only when it holds no Han character.
  it("hold no Han character", () => {
    const tables = [["./dictionary.ts", DICTIONARY], ["backend", backendTable().texts], ...Object.entries(FEATURES)] as const;
    const han = /\p{Script=Han}/u;
    const found = tables.flatMap(([file, entries]) =>
      Object.entries(entries)
        .filter(([, en]) => han.test(en))
        .map(([zh, en]) => `${file}: ${zh} -> ${en}`),
    );
    expect(Object.keys(backendTable().texts).length).toBeGreaterThan(50);
    expect(found).toEqual([]);
  });
});
