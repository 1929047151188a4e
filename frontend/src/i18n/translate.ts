// Page translation: views render fixed Chinese texts; in English mode the page is
// rewritten in place from the dictionary and the whole-text rules.

import { DICTIONARY } from "./dictionary";
import { EN_TO_ZH, type Rule, WEEKDAYS_EN, WEEKDAYS_ZH, ZH_TO_EN } from "./rules";

export type Language = "zh" | "en";
export type LanguagePreference = "auto" | Language;

export function normalizeLanguage(value: unknown): LanguagePreference {
  if (typeof value !== "string") return "zh";
  const v = value.trim().toLowerCase();
  if (v === "auto" || v === "system") return "auto";
  if (v.startsWith("en")) return "en";
  return "zh";
}

export function resolveLanguage(pref: unknown, reported: string | undefined = navigator.language): Language {
  const p = normalizeLanguage(pref);
  if (p !== "auto") return p;
  return (reported ?? "").trim().toLowerCase().startsWith("en") ? "en" : "zh";
}

// Each feature keeps its texts in a file of its own under dictionaries/.
const FEATURE_DICTIONARIES = import.meta.glob<Record<string, string>>("./dictionaries/*.ts", {
  import: "DICTIONARY",
  eager: true,
});
const dictionary = new Map<string, string>([
  ...Object.entries(DICTIONARY),
  ...Object.values(FEATURE_DICTIONARIES).flatMap((d) => Object.entries(d)),
]);
// First Chinese text in dictionary order wins for a shared English text.
const reverse = new Map<string, string>();
for (const [zh, en] of dictionary) if (!reverse.has(en)) reverse.set(en, zh);

function fill(text: string, args?: Record<string, unknown>): string {
  if (!args) return text;
  return text.replace(/\{(\w+)\}/g, (all, name) => (name in args ? String(args[name]) : all));
}

function applyRule(rule: Rule, m: RegExpExecArray, to: Language): string {
  const group = (n: number) => m[n];
  let out = rule.template.replace(/\[([^\]]*)\]/g, (_all, inner: string) => {
    const used = [...inner.matchAll(/\{(\d+)[d*~]?\}/g)].map((x) => Number(x[1]));
    return used.every((n) => group(n) !== undefined) ? inner : "";
  });
  out = out.replace(/\{s(\d+)\}|\{(\d+)([d*~]?)\}/g, (_all, plural, n, mod) => {
    if (plural) return group(Number(plural)) === "1" ? "" : "s";
    const v = group(Number(n)) ?? "";
    if (mod === "d") return (to === "en" ? WEEKDAYS_EN[v] : WEEKDAYS_ZH[v]) ?? v;
    if (mod === "*") return translate(to, v);
    if (mod === "~") return to === "en" ? (v === "未知" ? "unknown" : v) : v === "unknown" ? "未知" : v;
    return v;
  });
  return out;
}

function firstRule(rules: Rule[], text: string, to: Language): string | null {
  for (const rule of rules) {
    const m = rule.pattern.exec(text);
    if (m) return applyRule(rule, m, to);
  }
  return null;
}

// The Chinese source of a text that may already be English.
export function canonical(text: string): string {
  const zh = reverse.get(text);
  if (zh !== undefined) return zh;
  return firstRule(EN_TO_ZH, text, "zh") ?? text;
}

export function translate(language: Language, text: string, args?: Record<string, unknown>): string {
  const source = canonical(text);
  if (language === "zh") return fill(source, args);
  const en = dictionary.get(source.trim());
  if (en !== undefined) return fill(en, args);
  const filled = fill(source, args);
  return firstRule(ZH_TO_EN, filled, "en") ?? filled;
}

export const translator = (language: Language) => (text: string, args?: Record<string, unknown>) =>
  translate(language, text, args);

const SKIP = "script, style, pre, .code-block, .markdown-body, .message-bubble__content, .runtime-event__detail, .attachment-preview-panel__media";
const ATTRS = ["aria-label", "alt", "placeholder", "title", "data-tip"] as const;
const OBSERVED_ATTRS = ["aria-label", "alt", "placeholder", "title"];

// Translates a text keeping the blanks around it; all-blank texts are left alone.
function translateKept(language: Language, remembered: string, current: string): string {
  const lead = /^\s*/.exec(current)![0];
  const trail = /\s*$/.exec(current)![0];
  return lead + translate(language, remembered) + trail;
}

export interface PageTranslator {
  setLanguage(language: Language): void;
  stop(): void;
}

export function install(root: Element, initial: Language): PageTranslator {
  let language = initial;
  const texts = new WeakMap<Node, string>();
  const attrs = new WeakMap<Element, Map<string, string>>();

  const skipped = (el: Element | null) => !!el?.closest(SKIP);

  // Remembers the canonical form unless the current text is ours, then rewrites.
  const rewrite = (current: string, remembered: string | undefined, set: (v: string) => void, keep: (v: string) => void) => {
    const core = current.trim();
    if (!core) return;
    let source = remembered;
    if (source === undefined || (core !== source && core !== translate(language, source))) {
      source = canonical(core);
      keep(source);
    }
    const next = translateKept(language, source, current);
    if (next !== current) set(next);
  };

  const textNode = (node: Text) => {
    if (skipped(node.parentElement)) return;
    rewrite(node.data, texts.get(node), (v) => (node.data = v), (v) => texts.set(node, v));
  };
  const element = (el: Element) => {
    let map = attrs.get(el);
    for (const name of ATTRS) {
      const value = el.getAttribute(name);
      if (value === null) continue;
      if (!map) attrs.set(el, (map = new Map()));
      const m = map;
      rewrite(value, m.get(name), (v) => el.setAttribute(name, v), (v) => m.set(name, v));
    }
  };
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) return textNode(node as Text);
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const el = node as Element;
    if (el.matches(SKIP) || skipped(el)) return;
    element(el);
    for (const child of Array.from(el.childNodes)) walk(child);
  };

  const pending = new Set<Node>();
  let frame = 0;
  const flush = () => {
    frame = 0;
    const nodes = [...pending];
    pending.clear();
    for (const n of nodes) if (n.isConnected) walk(n);
  };
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "childList") r.addedNodes.forEach((n) => pending.add(n));
      else pending.add(r.target);
    }
    if (pending.size && !frame) frame = requestAnimationFrame(flush);
  });
  walk(root);
  observer.observe(root, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: OBSERVED_ATTRS,
  });
  return {
    setLanguage(next) {
      if (next === language) return;
      language = next;
      walk(root);
    },
    stop() {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
    },
  };
}
