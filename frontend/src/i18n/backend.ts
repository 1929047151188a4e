// The back end's keyed texts in both languages, read from its own translation table so
// the two never drift apart: a text the back end wrote in Chinese reads in English here.

import table from "../../../src/i18n/i18n.cpp?raw";
import { lazy, type Rule } from "./rules";

const LITERAL = /"(?:[^"\\]|\\.)*"/g;
// One entry: the key, then the English and the Chinese text, each one or more adjacent
// string literals.
const ENTRY = /\{\s*"[a-z_.]+",\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}/g;

const joined = (literals: string) => (literals.match(LITERAL) ?? []).map((l) => JSON.parse(l) as string).join("");
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

export interface BackendTable {
  // Chinese text to English.
  texts: Record<string, string>;
  // Texts with a "%s" become whole-text rules.
  rules: Rule[];
}

export const backendTable = lazy((): BackendTable => {
  const texts: Record<string, string> = {};
  const rules: Rule[] = [];
  for (const m of table.matchAll(ENTRY)) {
    const en = joined(m[1]);
    const zh = joined(m[2]);
    if (!zh.includes("%s")) {
      texts[zh] = en;
      continue;
    }
    const pattern = new RegExp(`^(?:${zh.split("%s").map(escapeRe).join("(.+)")})$`);
    let n = 0;
    rules.push({ pattern, template: en.replace(/%s/g, () => `{${++n}}`) });
  }
  return { texts, rules };
});
