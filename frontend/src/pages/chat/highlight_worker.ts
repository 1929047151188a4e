// The highlighter: shiki with the JavaScript regex engine, each grammar loaded on
// first use. Loading a grammar compiles its regexes, which takes a second or more on
// a busy machine; run as a module worker, that work stays off the page's thread.
// The page imports it too, to highlight in place where no worker runs.
import type { HighlighterCore } from "shiki/core";

type Loader = () => Promise<unknown>;

export const GRAMMARS: Record<string, Loader> = {
  typescript: () => import("shiki/langs/typescript.mjs"),
  tsx: () => import("shiki/langs/tsx.mjs"),
  javascript: () => import("shiki/langs/javascript.mjs"),
  json: () => import("shiki/langs/json.mjs"),
  python: () => import("shiki/langs/python.mjs"),
  shellscript: () => import("shiki/langs/shellscript.mjs"),
  cpp: () => import("shiki/langs/cpp.mjs"),
  go: () => import("shiki/langs/go.mjs"),
  rust: () => import("shiki/langs/rust.mjs"),
  java: () => import("shiki/langs/java.mjs"),
  html: () => import("shiki/langs/html.mjs"),
  css: () => import("shiki/langs/css.mjs"),
  markdown: () => import("shiki/langs/markdown.mjs"),
  yaml: () => import("shiki/langs/yaml.mjs"),
  sql: () => import("shiki/langs/sql.mjs"),
  diff: () => import("shiki/langs/diff.mjs"),
};

const MAX_LINE = 2_000;

let highlighter: Promise<HighlighterCore> | null = null;
const loaded = new Map<string, Promise<void>>();

function getHighlighter(): Promise<HighlighterCore> {
  highlighter ??= (async () => {
    const [{ createHighlighterCore }, { createJavaScriptRegexEngine }, light, dark] = await Promise.all([
      import("shiki/core"),
      import("shiki/engine/javascript"),
      import("shiki/themes/github-light.mjs"),
      import("shiki/themes/github-dark.mjs"),
    ]);
    // ES2018 regexes: the newer flags are missing or partial in some webviews and
    // grammars then silently lose most of their colours.
    return createHighlighterCore({ themes: [light.default, dark.default], langs: [], engine: createJavaScriptRegexEngine({ target: "ES2018" }) });
  })();
  // A failed load is retried on the next block instead of staying broken.
  highlighter.catch(() => (highlighter = null));
  return highlighter;
}

async function withGrammar(lang: string): Promise<HighlighterCore> {
  const hl = await getHighlighter();
  let ready = loaded.get(lang);
  if (!ready) {
    ready = GRAMMARS[lang]().then((m) => hl.loadLanguage((m as { default: any }).default));
    loaded.set(lang, ready);
    ready.catch(() => loaded.delete(lang));
  }
  await ready;
  return hl;
}

// The highlighted HTML of one block in a grammar named in GRAMMARS. `begin` is
// called once the highlighter and grammar are loaded, just before the block is
// tokenized: only from there can a grammar's regexes run away.
export async function highlightHtml(text: string, lang: string, begin?: () => void): Promise<string> {
  if (!Object.hasOwn(GRAMMARS, lang)) throw new Error(`no grammar for ${JSON.stringify(lang)}`);
  const hl = await withGrammar(lang);
  begin?.();
  return hl.codeToHtml(text.replace(/\n$/, ""), {
    lang,
    themes: { light: "github-light", dark: "github-dark" },
    defaultColor: false,
    // A time limit cuts lines short while the grammar's first regexes compile,
    // which makes colours depend on load; length limits bound the work instead.
    tokenizeTimeLimit: 0,
    tokenizeMaxLineLength: MAX_LINE,
  });
}

export type HighlightRequest = { id: number; text: string; lang: string };
export type HighlightReply = { id: number; html: string } | { id: number; error: string };
// Sent when the worker starts tokenizing a block, ahead of its reply.
export type HighlightBegun = { id: number; begun: true };

// What the worker does with one message; never throws, so every request is answered.
export async function answer(req: HighlightRequest, begin?: (note: HighlightBegun) => void): Promise<HighlightReply> {
  try {
    const html = await highlightHtml(String(req.text), String(req.lang), begin && (() => begin({ id: req.id, begun: true })));
    return { id: req.id, html };
  } catch (e) {
    return { id: req.id, error: e instanceof Error ? e.message : String(e) };
  }
}

// Only inside a worker: the page imports this module as well.
if ("WorkerGlobalScope" in globalThis) {
  const scope = globalThis as unknown as {
    onmessage: ((e: MessageEvent<HighlightRequest>) => void) | null;
    postMessage(reply: HighlightReply | HighlightBegun): void;
  };
  scope.onmessage = (e) => void answer(e.data, (note) => scope.postMessage(note)).then((reply) => scope.postMessage(reply));
}
