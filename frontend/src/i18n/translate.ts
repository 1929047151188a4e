// Page translation: views render fixed Chinese texts; in English mode the page is
// rewritten in place from the dictionary and the whole-text rules.

import { createSignal } from "solid-js";
import { DICTIONARY } from "./dictionary";
import { backendTable } from "./backend";
import { DICTIONARY as RUNTIME_TEXTS } from "./dictionaries/runtime";
import { COMPOSED_RULES, enToZh, lazy, type Rule, RUNTIME_RULES, WEEKDAYS_EN, WEEKDAYS_ZH, zhToEn } from "./rules";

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
const tables = lazy(() => {
  const dictionary = new Map<string, string>([
    ...Object.entries(backendTable().texts),
    ...Object.entries(DICTIONARY),
    ...Object.values(FEATURE_DICTIONARIES).flatMap((d) => Object.entries(d)),
  ]);
  // First Chinese text in dictionary order wins for a shared English text.
  const reverse = new Map<string, string>();
  for (const [zh, en] of dictionary) if (!reverse.has(en)) reverse.set(en, zh);
  return { dictionary, reverse };
});

const fromBackend = lazy(() => [...backendTable().rules, ...RUNTIME_RULES, ...COMPOSED_RULES]);

// No English text holds a Han character (the dictionaries' tests keep it so): a text with
// one is never looked up as English.
const HAN_CHAR = /\p{Script=Han}/u;

// {name} is the argument; {s:name} is "s" unless that argument is 1, for English counts.
function fill(text: string, args?: Record<string, unknown>): string {
  if (!args) return text;
  return text.replace(/\{(s:)?(\w+)\}/g, (all, plural, name) => {
    if (!(name in args)) return all;
    if (plural) return String(args[name]) === "1" ? "" : "s";
    return String(args[name]);
  });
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
  if (!HAN_CHAR.test(text)) {
    const zh = tables().reverse.get(text);
    if (zh !== undefined) return zh;
  }
  return firstRule(enToZh(), text, "zh") ?? text;
}

function english(text: string): string | null {
  return tables().dictionary.get(text.trim()) ?? firstRule(zhToEn(), text, "en") ?? firstRule(fromBackend(), text, "en");
}

// Marks, separators and ellipses around a text are not part of its key: a view that
// writes "✓ 已保存", "思考中 …" or " / 输出 " between two values is looked up by its words.
const DECORATION = "[\\s\\p{P}\\p{S}]*";
const DECORATED = new RegExp(`^(${DECORATION}?)([^\\s\\p{P}\\p{S}](?:[\\s\\S]*[^\\s\\p{P}\\p{S}])?)(${DECORATION})$`, "u");
const WIDE_MARKS: Record<string, string> = { "（": " (", "）": ")", "：": ": ", "，": ", ", "。": ".", "、": ", ", "；": "; " };
const narrow = (marks: string) => marks.replace(/[（）：，。、；]/g, (c) => WIDE_MARKS[c]);

function englishDecorated(text: string): string | null {
  const m = DECORATED.exec(text);
  if (!m || (!m[1] && !m[3])) return null;
  const core = english(m[2]);
  if (core === null) return null;
  const lead = /^\s/.test(m[1]) ? narrow(m[1]) : narrow(m[1]).trimStart();
  const trail = /\s$/.test(m[3]) ? narrow(m[3]) : narrow(m[3]).trimEnd();
  return lead + core + trail;
}

export function translate(language: Language, text: string, args?: Record<string, unknown>): string {
  const source = canonical(text);
  if (language === "zh") return fill(source, args);
  const en = tables().dictionary.get(source.trim());
  if (en !== undefined) return fill(en, args);
  const filled = fill(source, args);
  return english(filled) ?? englishDecorated(filled) ?? filled;
}

// The back end's own words for a reply's state and for an empty chat: a chat whose last
// line is one of them previews the interface's text, not what anyone wrote.
const statusTexts = lazy(() => new Set([...Object.keys(backendTable().texts), ...Object.keys(RUNTIME_TEXTS)]));
export const isStatusText = (text: unknown) => typeof text === "string" && statusTexts().has(text.trim());

export const translator = (language: Language) => (text: string, args?: Record<string, unknown>) =>
  translate(language, text, args);

// The language of this page's translator, for views that build texts themselves: a text
// made with `t` follows the language the page is shown in.
const [pageLanguage, setPageLanguage] = createSignal<Language>("zh");
export { pageLanguage };
export const t = (text: string, args?: Record<string, unknown>) => translate(pageLanguage(), text, args);

// Subtrees whose text is not the interface's own: code, rendered markdown, message bodies,
// event details, media, and whatever a view marks translate="no" (what a user or the agent
// wrote, names and values that come from the runtime or the disk).
const CONTENT = [
  "script",
  "style",
  "pre",
  "textarea",
  "[contenteditable]",
  ".code-block",
  ".markdown-body",
  ".message-bubble__content",
  ".runtime-event__detail",
  ".attachment-preview-panel__media",
  '[translate="no"]',
].join(", ");
const ATTRS = ["aria-label", "alt", "placeholder", "title", "data-tip"] as const;
const OBSERVED_ATTRS: string[] = [...ATTRS];

// True for an element whose own text and attributes belong to the interface; an element
// marked translate="yes" inside content (a label around a name) is interface again.
export function isInterface(el: Element | null): boolean {
  for (let e = el; e; e = e.parentElement) {
    const mark = e.getAttribute("translate");
    if (mark === "yes") return true;
    if (mark === "no" || e.matches(CONTENT)) return false;
  }
  return true;
}

// Whether an element's attributes (placeholder, label, tip) are interface text: a text
// field's own text is what the user types, its placeholder and label are the interface's.
function attributesAreInterface(el: Element): boolean {
  if (isInterface(el)) return true;
  const mark = el.getAttribute("translate");
  return mark !== "no" && el.matches("textarea, [contenteditable]") && isInterface(el.parentElement);
}

// The text a node shows in a language, given the text its view wrote: views write
// Chinese, so Chinese is that text itself.
function rendered(language: Language, source: string, current: string): string {
  if (language === "zh") return source;
  const lead = /^\s*/.exec(current)![0];
  const trail = /\s*$/.exec(current)![0];
  return lead + translate("en", source.trim()) + trail;
}

export interface PageTranslator {
  setLanguage(language: Language): void;
  // The interface texts on the page (see interfaceTexts), once pending changes are done.
  interfaceTexts(): string[];
  // Those of them that are not in the page's language (see foreignText).
  foreignTexts(): string[];
  stop(): void;
}

// What the translator remembers of a text: what the view wrote, and what it showed.
interface Seen {
  source: string;
  shown: string;
}

// The document's own language follows the page's, for assistive technology and the
// webview's spelling and hyphenation.
const LANG_ATTR: Record<Language, string> = { zh: "zh-CN", en: "en" };

export function install(root: Element, initial: Language): PageTranslator {
  let language = initial;
  const html = root.ownerDocument.documentElement;
  html.lang = LANG_ATTR[language];
  setPageLanguage(language);
  const texts = new WeakMap<Node, Seen>();
  const attrs = new WeakMap<Element, Map<string, Seen>>();

  // A text that is not what the translator last showed was written by its view: that
  // becomes the source. Going back to Chinese shows the source itself, never a reverse
  // lookup of the English, which several Chinese texts may share.
  const rewrite = (current: string, seen: Seen | undefined, set: (v: string) => void, keep: (s: Seen) => void) => {
    if (!current.trim()) return;
    const source = seen && current === seen.shown ? seen.source : current;
    const next = rendered(language, source, current);
    keep({ source, shown: next });
    if (next !== current) set(next);
  };

  const textNode = (node: Text) => {
    if (!isInterface(node.parentElement)) return;
    rewrite(node.data, texts.get(node), (v) => (node.data = v), (s) => texts.set(node, s));
  };
  const element = (el: Element) => {
    let map = attrs.get(el);
    for (const name of ATTRS) {
      const value = el.getAttribute(name);
      if (value === null) continue;
      if (!map) attrs.set(el, (map = new Map()));
      const m = map;
      rewrite(value, m.get(name), (v) => el.setAttribute(name, v), (s) => m.set(name, s));
    }
  };
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) return textNode(node as Text);
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const el = node as Element;
    if (!isInterface(el)) {
      if (attributesAreInterface(el)) element(el);
      // Interface inside content (translate="yes") is still reached.
      for (const inner of Array.from(el.querySelectorAll('[translate="yes"]'))) if (isInterface(inner)) walk(inner);
      return;
    }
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
      html.lang = LANG_ATTR[language];
      setPageLanguage(language);
      walk(root);
    },
    interfaceTexts() {
      flush();
      return interfaceTexts(root);
    },
    foreignTexts() {
      const content = interfaceTexts(root, true).join("\n");
      return this.interfaceTexts().filter((t) => foreignText(language, t, content));
    },
    stop() {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
    },
  };
}

// The interface texts under an element: text nodes and the translated attributes of
// what is shown (hidden subtrees are skipped), user and agent text left out. With
// `content`, the other texts instead: what users, the agent and the runtime supplied.
export function interfaceTexts(root: Element, content = false): string[] {
  const out: string[] = [];
  const visit = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      const t = (node as Text).data.trim();
      if (t && isInterface(node.parentElement) !== content) out.push(t);
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const el = node as HTMLElement;
    if (el.hidden || el.matches("script, style, template")) return;
    if (attributesAreInterface(el) !== content) {
      for (const name of ATTRS) {
        const v = el.getAttribute(name)?.trim();
        if (v) out.push(v);
      }
    }
    if (content && "value" in el && typeof el.value === "string" && el.value.trim()) out.push(el.value.trim());
    for (const child of Array.from(el.childNodes)) visit(child);
  };
  visit(root);
  return out;
}

const HAN = /[\u3400-\u9fff\uf900-\ufaff\u3000-\u303f\uff01-\uff5e]+/g;
// Latin words a Chinese interface writes as they are: names of products, protocols and
// formats, keys, units. Anything else in Latin letters is an English word left over.
const LATIN_KEPT = new Set(
  (
    "KYN Agent AI API MCP LSP SSE RSS CPU URL JSON HTML HTTP HTTPS http https SSH ID Git GitHub cron Cron Bash shell stdio " +
    "Enter Shift Ctrl Alt Esc Tab Cmd KB MB GB ms B H.264 MP4 WebM MOV JPG PNG GIF WebP PDF Markdown USD " +
    "kyn-core kyn-team token tokens HEAD Chrome OpenAI Anthropic Go Python TypeScript Rust KYN_TEAM_PATH KYN_NETWORK_INSPECT"
  ).split(" "),
);

// Whether an interface text is written in the other language: Chinese on the English
// page, a Latin word outside the kept ones on the Chinese page. Words and names that the
// page shows as content (`content`, its user, agent and runtime texts joined) may stand
// inside an interface text ("删除 notes.md", "Rename 周报").
export function foreignText(language: Language, text: string, content = ""): boolean {
  if (language === "en") return [...text.matchAll(HAN)].some(([run]) => !content.includes(run));
  for (const [word] of text.matchAll(/\.?[A-Za-z][A-Za-z0-9_./-]*[A-Za-z0-9]|[A-Za-z]{2,}/g)) {
    // Numbers and versions; paths, file and host names, git refs.
    if (LATIN_KEPT.has(word) || /^v?\d|[./]/.test(word) || content.includes(word)) continue;
    return true;
  }
  return false;
}
