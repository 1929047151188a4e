import { describe, expect, it } from "vitest";
import { MarkdownStream, renderMarkdown, type StreamUpdate } from "./markdown";

describe("renderMarkdown", () => {
  it("renders GitHub tables, task lists and strikethrough", () => {
    const html = renderMarkdown("| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n~~old~~");
    expect(html).toContain("<table>");
    expect(html).toContain('type="checkbox"');
    expect(html).toContain("<del>old</del>");
  });
  it("escapes raw HTML from the reply", () => {
    const html = renderMarkdown('<img src=x onerror="alert(1)"><script>x()</script>');
    expect(html).not.toContain("<img");
    expect(html).not.toContain("<script");
  });
  it.each([
    ["[w](https://example.com)", '<a href="https://example.com" target="_blank" rel="noreferrer">'],
    ["[j](javascript:alert(1))", "<a>"],
    ["[f](file:///etc/passwd)", "<a>"],
  ])("link %s", (src, want) => {
    expect(renderMarkdown(src)).toContain(want);
  });
});

describe("MarkdownStream", () => {
  const reply =
    "# Plan\n\nFirst a paragraph\nthat wraps.\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n\n- one\n- two\n\n" +
    "| a | b |\n|---|---|\n| 1 | 2 |\n\n    indented code\n\n    more of it\n\nLast **words**.";

  // The page's HTML as the updates build it: final blocks, the open tail, and the
  // plain words that continue the tail's last paragraph.
  function page() {
    const final: string[] = [];
    let tail = "";
    let open: string | null = null;
    const esc = (t: string) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
    return {
      apply(u: StreamUpdate) {
        final.push(...u.blocks);
        if ("more" in u) {
          expect(open, "words added to a paragraph the page does not have").not.toBeNull();
          open += u.more;
          return;
        }
        tail = u.tail;
        open = u.open ?? null;
      },
      html: () => final.join("") + (open === null ? tail : tail.replace(/<\/p>$/, esc(open) + "</p>")),
    };
  }

  // Streams `text` in pieces of `size`, returning the page's HTML after each update.
  function stream(text: string, size: number) {
    const s = new MarkdownStream();
    const shown = page();
    const rendered: string[] = [];
    for (let n = size; ; n += size) {
      const part = text.slice(0, Math.min(n, text.length));
      expect(s.continues(part)).toBe(true);
      const u = s.update(part);
      rendered.push(...u.blocks);
      shown.apply(u);
      if (n >= text.length) break;
    }
    return { html: shown.html(), blocks: rendered };
  }

  it.each([1, 3, 17, 1000])("shows what a whole render shows, streamed %i characters at a time", (size) => {
    const { html, blocks } = stream(reply, size);
    const squash = (h: string) => h.replace(/\s+/g, "");
    expect(squash(html)).toBe(squash(renderMarkdown(reply)));
    // A blank line inside a code fence is no boundary: the fence is one block.
    const fence = blocks.filter((b) => b.includes("const a"));
    expect(fence).toHaveLength(1);
    expect(fence[0]).toContain("const b");
  });

  it("renders each final block once, so the work follows the new text", () => {
    const paragraph = "word ".repeat(20) + "\n\n";
    const text = paragraph.repeat(100);
    const s = new MarkdownStream();
    let rendered = 0;
    for (let n = 0; n <= text.length + 13; n += 13) {
      const u = s.update(text.slice(0, n));
      rendered += u.blocks.length;
      // The tail never holds more than the open paragraph.
      if ("tail" in u) expect(u.tail.length).toBeLessThan(paragraph.length * 3);
    }
    expect(rendered).toBe(99);
  });

  // Paragraphs where a plain word added at the end could change what is before it,
  // or where the words carry syntax.
  const paragraphs = [
    "词0 词1 词2 词3 词4 词5 词6 词7 词8 词9 ",
    "Words  with   runs of spaces   and a trailing run   ",
    "Use _snake_case names, not _this_ or *that*x or **bold**y here",
    "x *y* z and *open emphasis that never closes",
    "see www.example.com and WWW.EXAMPLE.ORG, wwwx.com, then words",
    "example.com~~~www.  then words",
    "mail a@b.com or visit https://example.com/path now",
    "a & b < c > d \"quoted\" it's fine &amp; &#35; done",
    "a `code span` then `unclosed and words after",
    "[a link](https://example.com) [ref] ![img](x.png) and words",
    "~~struck~~ and ~single~ words | pipes | here",
    "tab\tseparated\twords, a tab\t before a space and a trailing backslash\\ then more",
    "中文句子。\u3000全角空格 继续 还有\u00a0不换行空格 结束",
    "Title words here\n===\n\nNext paragraph words",
    "Intro words\n- an item that interrupts\n\n1. ordered\n\nend",
    "1",
    "1. after a digit",
    "# heading words\n\nplain words after it",
    "Line one  \nline two after a hard break",
    "a\u0000nul in words",
    "Plain words one。\n\nplain words two  \n \n\t\n\n词 three\n\nwww.example.com next\n\nan *em* line\n\n全角\u3000\n\u3000\n\nlast",
  ];

  it.each(paragraphs)("a paragraph streamed in any pieces shows what a whole render shows: %j", (text) => {
    const squash = (h: string) => h.replace(/>\n</g, "><");
    for (const size of [1, 2, 3, 5, 8, 1000]) {
      // After every update, not only at the end: the page shows each step.
      const s = new MarkdownStream();
      const shown = page();
      for (let n = Math.min(size, text.length); ; n = Math.min(n + size, text.length)) {
        const part = text.slice(0, n);
        shown.apply(s.update(part));
        expect(squash(shown.html()), `${size}: ${JSON.stringify(part)}`).toBe(squash(renderMarkdown(part)));
        if (n === text.length) break;
      }
    }
  });

  it("adds the plain words of a growing paragraph without rendering it again", () => {
    const words = Array.from({ length: 300 }, (_, i) => (i % 50 === 25 ? "**粗体** " : `词${i} `));
    const s = new MarkdownStream();
    let text = "";
    const rendered: number[] = [];
    words.forEach((w, i) => {
      text += w;
      if (!("more" in s.update(text))) rendered.push(i);
    });
    // The first word, and each word with syntax in it.
    expect(rendered).toEqual([0, 25, 75, 125, 175, 225, 275]);
  });

  // Streams `text` and finishes it; the page's HTML then, or null when the stream
  // asked for a whole render.
  function finished(text: string, size: number): { html: string; kept: number } | null {
    const s = new MarkdownStream();
    const final: string[] = [];
    for (let n = size; n < text.length; n += size) final.push(...s.update(text.slice(0, n)).blocks);
    const kept = final.length;
    const done = s.finish(text);
    if (!done) return null;
    return { html: [...final, ...done.blocks].join("") + done.tail, kept };
  }
  const squash = (h: string) => h.replace(/\s+/g, "");

  it.each([
    ["a loose list", "Intro\n\n- one\n\n- two\n\n  more of two\n\n- three\n\nAfter."],
    ["an ordered list around a paragraph", "1. a\n\ntext\n\n2. b\n3. c\n\nend"],
    ["a fence with blank lines", "x\n\n~~~\n\na\n\n~~~\n\ny"],
    ["a quote, a rule and a table", "> q\n\n---\n\n| a |\n|---|\n| 1 |\n\nok **done**"],
    ["a reply cut inside a fence", reply + "\n\n```py\nprint(1)\n\nprint(2)"],
  ])("a finished reply keeps its final blocks and shows what a whole render shows: %s", (_name, text) => {
    for (const size of [1, 7, 1000]) {
      const got = finished(text, size);
      expect(got, `${size}`).not.toBeNull();
      expect(squash(got!.html), `${size}`).toBe(squash(renderMarkdown(text)));
    }
    expect(finished(text, 1)!.kept).toBeGreaterThan(0);
  });

  // Found by the property tests: other white space than spaces and tabs is text to
  // markdown, and a fence closes only with its own kind of marker, at most three spaces in.
  it.each([
    ["a line of a full-width space", "\u3000\n**"],
    ["a fence marker indented as code", "```\na\n    ```\n\nstill code\n```\n\nafter"],
    ["a fence marker followed by a full-width space", "```\na\n```\u3000\n\nstill code\n```\n\nafter"],
    ["an empty list item after indented code", "\tcode\n\n- "],
    ["a list starting past one after indented code", "\tmailto:a@b.c\n\n2) \u3000"],
    ["a list starting past one, then more, after indented code", "    code\n\n3. word\n- b\n\nlast"],
  ])("a finished reply with %s shows what a whole render shows", (_name, text) => {
    for (const size of [1, 2, 1000]) {
      const got = finished(text, size);
      if (got) expect(squash(got.html), `${size}`).toBe(squash(renderMarkdown(text)));
    }
  });

  it.each([
    ["a link definition", "See [the docs][d].\n\nMore.\n\n[d]: https://example.com"],
    ["a footnote", "Claim[^1].\n\nMore.\n\n[^1]: Source."],
    ["an HTML block", "a\n\n<div>\n\nb\n\n</div>\n\nc"],
  ])("a finished reply with %s is rendered whole", (_name, text) => {
    expect(finished(text, 3)).toBeNull();
  });

  it("a replaced text is rendered whole when it finishes", () => {
    const s = new MarkdownStream();
    s.update("abc\n\ndef");
    expect(s.finish("xyz")).toBeNull();
  });

  it("starts over when the text is replaced rather than continued", () => {
    const s = new MarkdownStream();
    s.update("abc\n\ndef");
    expect(s.continues("abc\n\ndefg")).toBe(true);
    expect(s.continues("xyz")).toBe(false);
  });
});
