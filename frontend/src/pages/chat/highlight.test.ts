import { afterEach, describe, expect, it, vi } from "vitest";
import { grammarFor, highlightCodeBlocks } from "./highlight";
import { answer, type HighlightBegun, type HighlightReply, type HighlightRequest } from "./highlight_worker";
import { renderMarkdown } from "./markdown";

describe("code highlighting", () => {
  it.each([
    ["ts", "typescript"],
    [" Bash ", "shellscript"],
    ["c++", "cpp"],
    ["json", "json"],
    ["brainfuck", ""],
    ["", ""],
    ["constructor", ""],
  ])("fence %j uses grammar %j", (info, want) => {
    expect(grammarFor(info)).toBe(want);
  });

  it("colours known languages, keeps the text, and leaves unknown ones plain", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    root.innerHTML = renderMarkdown("```ts\nconst a: number = 1 < 2 ? 3 : 4;\n```\n\n```nope\nx <y>\n```");
    expect(await highlightCodeBlocks(root)).toBe(1);
    const shiki = root.querySelector("pre.shiki") as HTMLElement;
    expect(shiki.dataset.highlighted).toBe("typescript");
    expect(shiki.textContent).toBe("const a: number = 1 < 2 ? 3 : 4;");
    // Distinct colours for keywords, names and punctuation show the grammar really ran.
    const colours = new Set([...shiki.querySelectorAll("span[style]")].map((e) => /--shiki-dark:([^;]+)/.exec(e.getAttribute("style")!)?.[1]));
    expect(colours.size).toBeGreaterThanOrEqual(3);
    expect(root.querySelector("code.language-nope")?.textContent).toBe("x <y>\n");
    expect(await highlightCodeBlocks(root)).toBe(0);
    root.remove();
  });
});

// A block as renderMarkdown leaves it, under a root of its own.
function block(lang: string, text: string) {
  const root = document.createElement("div");
  const pre = document.createElement("pre");
  const code = document.createElement("code");
  code.className = `language-${lang}`;
  code.textContent = text;
  pre.append(code);
  root.append(pre);
  document.body.append(root);
  return { root, code };
}

describe("the highlight worker's handler", () => {
  it.each([
    ["typescript", "const a: number = 1 < 2 ? 3 : 4;\n"],
    ["python", "def f(x):\n    return x & 1  # <odd>\n\n"],
    ["shellscript", "echo \"$HOME\" > /tmp/x && ls | wc -l"],
    ["diff", "--- a\n+++ b\n-old\n+new\n"],
  ])("answers %s with the HTML the page makes in place", async (lang, text) => {
    const notes: HighlightBegun[] = [];
    const reply = await answer({ id: 7, text, lang }, (note) => notes.push(note));
    if (!("html" in reply)) throw new Error(`no html: ${JSON.stringify(reply)}`);
    expect(notes).toEqual([{ id: 7, begun: true }]);
    expect(reply.id).toBe(7);
    expect(reply.html).toMatch(/^<pre class="shiki shiki-themes github-light github-dark"/);

    // jsdom has no Worker, so this is the in-page path.
    const { root } = block(lang, text);
    expect(await highlightCodeBlocks(root)).toBe(1);
    const box = document.createElement("div");
    box.innerHTML = reply.html;
    (box.firstElementChild as HTMLElement).dataset.highlighted = lang;
    expect(root.innerHTML).toBe(box.innerHTML);
    root.remove();
  });

  it.each(["constructor", "nope", ""])("answers grammar %j with an error", async (lang) => {
    const reply = await answer({ id: 3, text: "x", lang });
    expect(reply.id).toBe(3);
    expect(reply).toHaveProperty("error");
    expect(reply).not.toHaveProperty("html");
  });
});

// Stands in for the page's worker: records requests, answers when the test says so.
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((e: MessageEvent<HighlightReply | HighlightBegun>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  onmessageerror: ((e: MessageEvent) => void) | null = null;
  requests: HighlightRequest[] = [];
  terminated = false;
  constructor(
    readonly url: URL | string,
    readonly options?: WorkerOptions,
  ) {
    FakeWorker.made.push(this);
  }
  postMessage(req: HighlightRequest) {
    this.requests.push({ ...req });
  }
  terminate() {
    this.terminated = true;
  }
  reply(r: HighlightReply | HighlightBegun) {
    this.onmessage?.(new MessageEvent("message", { data: r }));
  }
  // Answers the n-th request as the real worker would, telling when it begins it.
  async answer(n: number) {
    await vi.waitFor(() => expect(this.requests.length).toBeGreaterThan(n));
    this.reply(await answer(this.requests[n], (note) => this.reply(note)));
  }
}

describe("highlighting through the worker", () => {
  // Each test gets the page module afresh, with no worker started yet.
  async function page(worker: unknown = FakeWorker) {
    FakeWorker.made = [];
    vi.stubGlobal("Worker", worker);
    vi.resetModules();
    return (await import("./highlight")).highlightCodeBlocks;
  }
  const only = () => {
    expect(FakeWorker.made).toHaveLength(1);
    return FakeWorker.made[0];
  };
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = "";
  });

  it("sends blocks to one module worker and puts its answers in place", async () => {
    const highlight = await page();
    const a = block("ts", "let a = 1;\n");
    const b = block("py", "b = 2\n");
    const plain = block("nope", "c\n");
    const first = highlight(a.root);
    const w = only();
    expect(String(w.url)).toMatch(/\/highlight_worker\.ts(\?|$)/);
    expect(w.options?.type).toBe("module");
    await w.answer(0);
    expect(await first).toBe(1);
    const second = highlight(document.body);
    await w.answer(1);
    expect(await second).toBe(1);

    expect(w.requests.map((r) => [r.lang, r.text])).toEqual([
      ["typescript", "let a = 1;\n"],
      ["python", "b = 2\n"],
    ]);
    expect(new Set(w.requests.map((r) => r.id)).size).toBe(2);
    expect(a.root.querySelector<HTMLElement>("pre.shiki")?.dataset.highlighted).toBe("typescript");
    expect(b.root.querySelector<HTMLElement>("pre.shiki")?.dataset.highlighted).toBe("python");
    expect(plain.root.querySelector("pre.shiki")).toBeNull();
    expect(await highlight(document.body)).toBe(0);
    expect(FakeWorker.made).toHaveLength(1);
    expect(w.requests).toHaveLength(2);
  });

  it("leaves a block plain on an error answer and takes it on the next pass", async () => {
    const highlight = await page();
    const { root, code } = block("ts", "let a = 1;\n");
    const first = highlight(root);
    const w = only();
    await vi.waitFor(() => expect(w.requests).toHaveLength(1));
    w.reply({ id: w.requests[0].id, error: "grammar failed to load" });
    expect(await first).toBe(0);
    expect(code.isConnected).toBe(true);
    expect(root.querySelector("pre.shiki")).toBeNull();

    const again = highlight(root);
    await w.answer(1);
    expect(await again).toBe(1);
    expect(root.querySelector("pre.shiki")?.textContent).toBe("let a = 1;");
  });

  it("leaves a block whose text changed before the answer came", async () => {
    const highlight = await page();
    const { root, code } = block("ts", "let a = 1;\n");
    const first = highlight(root);
    const w = only();
    await vi.waitFor(() => expect(w.requests).toHaveLength(1));
    code.textContent = "let a = 12;\n";
    await w.answer(0);
    expect(await first).toBe(0);
    expect(root.querySelector("pre.shiki")).toBeNull();
    expect(code.textContent).toBe("let a = 12;\n");

    const again = highlight(root);
    await w.answer(1);
    expect(await again).toBe(1);
    expect(root.querySelector("pre.shiki")?.textContent).toBe("let a = 12;");
  });

  it.each([
    ["an error", (w: FakeWorker) => w.onerror?.(new ErrorEvent("error", { message: "worker crashed" }))],
    ["an unreadable reply", (w: FakeWorker) => w.onmessageerror?.(new MessageEvent("messageerror"))],
  ])("fails the pending blocks when the worker dies with %s, then highlights in the page", async (_, die) => {
    const highlight = await page();
    const a = block("ts", "let a = 1;\n");
    const b = block("json", '{"b": 2}\n');
    const passes = [highlight(a.root), highlight(b.root)];
    const w = only();
    await vi.waitFor(() => expect(w.requests).toHaveLength(2));
    die(w);
    expect(await Promise.all(passes)).toEqual([0, 0]);
    expect(w.terminated).toBe(true);
    expect(document.querySelector("pre.shiki")).toBeNull();

    // No second worker: the page does it in place, and a late answer of the dead one is ignored.
    expect(await highlight(document.body)).toBe(2);
    expect(FakeWorker.made).toHaveLength(1);
    expect(w.requests).toHaveLength(2);
    expect([...document.querySelectorAll<HTMLElement>("pre.shiki")].map((p) => p.dataset.highlighted)).toEqual(["typescript", "json"]);
  });

  // Under fake timers vi.waitFor moves the clock, so these tests answer directly.
  const settled = () => new Promise((r) => queueMicrotask(() => r(undefined)));
  async function answerNow(w: FakeWorker, n: number) {
    for (let i = 0; i < 50 && w.requests.length <= n; i++) await settled();
    expect(w.requests.length).toBeGreaterThan(n);
    w.reply(await answer(w.requests[n], (note) => w.reply(note)));
  }

  it("ends the worker once idle and starts a fresh one for the next block", async () => {
    const highlight = await page();
    const { WORKER_IDLE_MS, ANSWER_LIMIT_MS } = await import("./highlight");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const a = block("ts", "let a = 1;\n");
      const first = highlight(a.root);
      const w = only();
      await answerNow(w, 0);
      expect(await first).toBe(1);

      // A request waiting on it keeps it past the idle time.
      vi.advanceTimersByTime(WORKER_IDLE_MS - ANSWER_LIMIT_MS / 2);
      const b = block("ts", "let b = 2;\n");
      const second = highlight(b.root);
      vi.advanceTimersByTime(ANSWER_LIMIT_MS - 1);
      expect(w.terminated).toBe(false);
      await answerNow(w, 1);
      expect(await second).toBe(1);

      vi.advanceTimersByTime(WORKER_IDLE_MS - 1);
      expect(w.terminated).toBe(false);
      vi.advanceTimersByTime(1);
      expect(w.terminated).toBe(true);

      const c = block("ts", "let c = 3;\n");
      const third = highlight(c.root);
      expect(FakeWorker.made).toHaveLength(2);
      await answerNow(FakeWorker.made[1], 0);
      expect(await third).toBe(1);
      expect(w.requests).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("ends a worker that does not answer, leaves that block plain and goes on with a fresh one", async () => {
    const highlight = await page();
    const { ANSWER_LIMIT_MS } = await import("./highlight");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const a = block("ts", "let a = 1;\n");
      const b = block("py", "b = 2\n");
      const c = block("json", '{"c": 3}\n');
      const passes = [highlight(a.root), highlight(b.root), highlight(c.root)];
      const w = only();
      await answerNow(w, 0);
      expect(await passes[0]).toBe(1);
      expect(w.requests).toHaveLength(3);
      // The block it began is the one it stuck on, whatever waits before or after it.
      w.reply({ id: w.requests[1].id, begun: true });
      vi.advanceTimersByTime(ANSWER_LIMIT_MS - 1);
      expect(w.terminated).toBe(false);
      vi.advanceTimersByTime(1);
      expect(w.terminated).toBe(true);
      expect(await Promise.all(passes.slice(1))).toEqual([0, 0]);

      // A fresh worker takes the rest; the block it stuck on stays plain.
      const again = highlight(document.body);
      expect(FakeWorker.made).toHaveLength(2);
      const fresh = FakeWorker.made[1];
      await answerNow(fresh, 0);
      expect(await again).toBe(1);
      expect(fresh.requests.map((r) => r.lang)).toEqual(["json"]);
      expect(b.root.querySelector("pre.shiki")).toBeNull();
      expect(c.root.querySelector<HTMLElement>("pre.shiki")?.dataset.highlighted).toBe("json");
    } finally {
      vi.useRealTimers();
    }
  });

  it("does not count the worker's start and grammar loads against a block's time", async () => {
    const highlight = await page();
    const { ANSWER_LIMIT_MS } = await import("./highlight");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const a = block("ts", "let a = 1;\n");
      const b = block("py", "b = 2\n");
      const passes = [highlight(a.root), highlight(b.root)];
      const w = only();
      // A loaded machine: the worker and its first grammar take longer than a block may.
      vi.advanceTimersByTime(ANSWER_LIMIT_MS * 3);
      expect(w.terminated).toBe(false);
      w.reply({ id: w.requests[0].id, begun: true });
      vi.advanceTimersByTime(ANSWER_LIMIT_MS - 1);
      await answerNow(w, 0);
      expect(await passes[0]).toBe(1);
      // The next block's grammar loads untimed too, then it has its own full time.
      vi.advanceTimersByTime(ANSWER_LIMIT_MS * 3);
      w.reply({ id: w.requests[1].id, begun: true });
      vi.advanceTimersByTime(ANSWER_LIMIT_MS - 1);
      expect(w.terminated).toBe(false);
      await answerNow(w, 1);
      expect(await passes[1]).toBe(1);
      expect(FakeWorker.made).toHaveLength(1);
      expect([...document.querySelectorAll<HTMLElement>("pre.shiki")].map((p) => p.dataset.highlighted)).toEqual(["typescript", "python"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("highlights in the page when the worker cannot start", async () => {
    let tries = 0;
    const highlight = await page(
      class {
        constructor() {
          tries++;
          throw new Error("workers are off");
        }
      },
    );
    const { root } = block("ts", "let a = 1;\n");
    expect(await highlight(root)).toBe(1);
    expect(root.querySelector<HTMLElement>("pre.shiki")?.dataset.highlighted).toBe("typescript");
    block("ts", "let b = 2;\n");
    expect(await highlight(document.body)).toBe(1);
    expect(tries).toBe(1);
  });
});
