// Highlights the code blocks of rendered markdown. The highlighter and each
// grammar load on first use, so none of it weighs on the page's first load.
import type { HighlighterCore } from "shiki/core";

type Loader = () => Promise<unknown>;

const GRAMMARS: Record<string, Loader> = {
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

const ALIASES: Record<string, string> = {
  ts: "typescript", js: "javascript", jsx: "javascript", mjs: "javascript", py: "python", sh: "shellscript",
  bash: "shellscript", shell: "shellscript", zsh: "shellscript", "c++": "cpp", cc: "cpp", c: "cpp", h: "cpp",
  hpp: "cpp", golang: "go", rs: "rust", md: "markdown", yml: "yaml", patch: "diff", htm: "html",
};

// The grammar a fence's info names, or "" when we carry none for it.
export function grammarFor(info: string): string {
  const name = info.trim().toLowerCase();
  const resolved = ALIASES[name] ?? name;
  return resolved in GRAMMARS ? resolved : "";
}

const MAX_BLOCK = 50_000;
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

// Replaces each known-language code block under root with its highlighted form.
// Blocks whose text changed meanwhile are left alone; the next pass takes them.
export async function highlightCodeBlocks(root: HTMLElement): Promise<number> {
  let done = 0;
  for (const code of [...root.querySelectorAll<HTMLElement>("pre > code[class*='language-']")]) {
    const info = /language-(\S+)/.exec(code.className)?.[1] ?? "";
    const lang = grammarFor(info);
    const pre = code.parentElement!;
    const text = code.textContent ?? "";
    if (!lang || pre.dataset.highlighted || text.length > MAX_BLOCK) continue;
    try {
      const hl = await withGrammar(lang);
      if (!pre.isConnected || code.textContent !== text) continue;
      const html = hl.codeToHtml(text.replace(/\n$/, ""), {
        lang,
        themes: { light: "github-light", dark: "github-dark" },
        defaultColor: false,
        // A time limit cuts lines short while the grammar's first regexes compile,
        // which makes colours depend on load; length limits bound the work instead.
        tokenizeTimeLimit: 0,
        tokenizeMaxLineLength: MAX_LINE,
      });
      const box = document.createElement("div");
      box.innerHTML = html;
      const out = box.firstElementChild as HTMLElement | null;
      if (!out) continue;
      out.dataset.highlighted = lang;
      pre.replaceWith(out);
      done++;
    } catch {
      // Plain code stays readable; highlighting is only a nicety.
    }
  }
  return done;
}
