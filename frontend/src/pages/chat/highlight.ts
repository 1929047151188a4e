// Highlights the code blocks of rendered markdown. The highlighter and each
// grammar load on first use, in a worker of their own, so none of it weighs on the
// page's first load or stalls the page when a reply with code ends.
import { GRAMMARS, highlightHtml, type HighlightBegun, type HighlightReply, type HighlightRequest } from "./highlight_worker";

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
// The worker's heap (its own engine, highlighter and grammars) is tens of MB: it is
// ended once idle this long, and the next block starts a fresh one.
export const WORKER_IDLE_MS = 60_000;
// A block the worker began tokenizing and has not answered in this long has it stuck
// (a grammar's regexes running away on it): the worker is ended, a fresh one takes
// later blocks, and that block stays plain rather than stall the next worker too.
// The worker's start and grammar loads are not counted: on a busy machine they alone
// can take this long.
export const ANSWER_LIMIT_MS = 20_000;

type Pending = { key: string; resolve: (html: string) => void; reject: (e: Error) => void };
const blockKey = (text: string, lang: string) => `${lang}\n${text}`;
const stuck = new Set<string>();

// One worker for the page, started on first use and ended when idle; null once it
// is missing, failed to start or died, and the page then highlights in place.
let worker: Worker | null | undefined;
let nextId = 0;
const pending = new Map<number, Pending>();
// One timer: with blocks waiting, the worker's time to answer again, from its last
// answer or the first request; with none, the idle time after which it is ended.
let timer: ReturnType<typeof setTimeout> | undefined;
// The block the worker said it is tokenizing; it tokenizes one at a time.
let running: number | undefined;

// With a block being tokenized, the time it has to answer; with blocks waiting on
// loads, none; with none waiting, the idle time after which the worker is ended.
function armTimer(w: Worker) {
  clearTimeout(timer);
  timer = undefined;
  const p = running === undefined ? undefined : pending.get(running);
  if (!p && pending.size > 0) return;
  timer = setTimeout(
    () => {
      timer = undefined;
      if (worker !== w) return;
      if (p) stuck.add(p.key);
      endWorker(w, undefined, "highlight worker did not answer in time");
    },
    p ? ANSWER_LIMIT_MS : WORKER_IDLE_MS,
  );
}

// Ends the worker; `next` is what later blocks use: undefined a fresh worker, null the page.
function endWorker(w: Worker, next: null | undefined, why: string) {
  clearTimeout(timer);
  timer = undefined;
  running = undefined;
  w.terminate();
  if (worker === w) worker = next;
  // Their blocks stay plain until the next pass.
  for (const p of pending.values()) p.reject(new Error(why));
  pending.clear();
}

function startWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker !== "function") return (worker = null);
  try {
    const w = new Worker(new URL("./highlight_worker.ts", import.meta.url), { type: "module" });
    w.onmessage = (e: MessageEvent<HighlightReply | HighlightBegun>) => {
      const reply = e.data;
      const p = pending.get(reply?.id);
      if (!p || worker !== w) return;
      if ("begun" in reply) {
        running = reply.id;
        armTimer(w);
        return;
      }
      pending.delete(reply.id);
      if (running === reply.id) running = undefined;
      armTimer(w);
      if ("html" in reply && typeof reply.html === "string") p.resolve(reply.html);
      else p.reject(new Error("error" in reply ? reply.error : "bad reply"));
    };
    w.onerror = (e) => endWorker(w, null, e.message || "highlight worker failed");
    w.onmessageerror = () => endWorker(w, null, "highlight worker sent an unreadable reply");
    return (worker = w);
  } catch {
    return (worker = null);
  }
}

function highlight(text: string, lang: string): Promise<string> {
  const w = startWorker();
  if (!w) return highlightHtml(text, lang);
  return new Promise((resolve, reject) => {
    const id = ++nextId;
    pending.set(id, { key: blockKey(text, lang), resolve, reject });
    if (pending.size === 1) armTimer(w);
    try {
      w.postMessage({ id, text, lang } satisfies HighlightRequest);
    } catch (e) {
      pending.delete(id);
      armTimer(w);
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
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
    if (!lang || pre.dataset.highlighted || text.length > MAX_BLOCK || stuck.has(blockKey(text, lang))) continue;
    try {
      const html = await highlight(text, lang);
      if (!pre.isConnected || code.textContent !== text) continue;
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
