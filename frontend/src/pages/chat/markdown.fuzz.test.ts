// Property tests of the reply renderer over generated markdown: a streamed reply shows
// what a whole render shows, and no render carries a link or markup a reply must not.
// KYN_FUZZ_SECONDS=<n> turns them into a fuzzing run of that many seconds each
// (tests/fuzz/run does); past findings stay below as fixed cases.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { MarkdownStream, renderMarkdown, type StreamUpdate } from "./markdown";

const seconds = Number(import.meta.env.KYN_FUZZ_SECONDS ?? 0);
const params: fc.Parameters<unknown> =
  seconds > 0 ? { numRuns: Number.MAX_SAFE_INTEGER, interruptAfterTimeLimit: seconds * 1000 } : { numRuns: 200 };
const timeout = seconds > 0 ? seconds * 1000 + 60_000 : 60_000;

// fc.assert, telling in a fuzzing run how many inputs it tried.
function check<T>(property: fc.IProperty<T>) {
  const out = fc.check(property, params as fc.Parameters<T>);
  if (seconds > 0) console.log(`fuzz runs: ${out.numRuns}`);
  if (out.failed) throw new Error(fc.defaultReportMessage(out) ?? "property failed");
}

// Pieces of markdown syntax and text, so that generated replies reach block boundaries,
// fences, lists, links and the plain-word path of the stream.
const piece = fc.constantFrom(
  "\n", "\n\n", " ", "  ", "\t", "word", "词", "é", "#", "## ", "- ", "* ", "1. ", "2) ", "> ", "```", "~~~", "    ",
  "**", "*", "_", "`", "~~", "[", "]", "(", ")", "![", "](https://example.com)", "](javascript:alert(1))",
  "](file:///etc/passwd)", "www.", "example.com", "https://a.b/c", "mailto:a@b.c", "<div>", "</div>", "<script>",
  "<img src=x onerror=alert(1)>", "[d]: https://d.example", "[^1]", "|", "---", "===", "&amp;", "&", "<", "\\", "\u0000",
  "\u3000", "\u00a0",
);
const reply = fc.array(piece, { maxLength: 60 }).map((parts) => parts.join(""));
const sizes = fc.array(fc.integer({ min: 1, max: 24 }), { minLength: 1, maxLength: 8 });

const squash = (h: string) => h.replace(/\s+/g, "");
const escape = (t: string) =>
  t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

// Streams `text` in pieces cycling through `cuts`, applying each update as the page does,
// and finishes it: the final HTML, or null when the stream asked for a whole render.
// Without what reaches across blocks, the page shows a whole render's HTML after every update.
function streamed(text: string, cuts: number[]): string | null {
  const everyStep = !/^ {0,3}(\[[^\]]*\]:|<[A-Za-z/!?])|\[\^/m.test(text);
  const s = new MarkdownStream();
  const final: string[] = [];
  let tail = "";
  let open: string | null = null;
  const apply = (u: StreamUpdate) => {
    final.push(...u.blocks);
    if ("more" in u) {
      expect(open, "words added to a paragraph the page does not have").not.toBeNull();
      open += u.more;
      return;
    }
    tail = u.tail;
    open = u.open ?? null;
  };
  let n = 0;
  for (let i = 0; n < text.length; i++) {
    n = Math.min(text.length, n + cuts[i % cuts.length]);
    const part = text.slice(0, n);
    expect(s.continues(part)).toBe(true);
    apply(s.update(part));
    if (everyStep) {
      const page = final.join("") + (open === null ? tail : tail.replace(/<\/p>$/, escape(open) + "</p>"));
      expect(squash(page), JSON.stringify(part)).toBe(squash(renderMarkdown(part)));
    }
  }
  const done = s.finish(text);
  if (!done) return null;
  return [...final, ...done.blocks].join("") + done.tail;
}

describe("the reply renderer on generated replies", () => {
  it(
    "streams to what a whole render shows",
    () => {
      check(
        fc.property(reply, sizes, (text, cuts) => {
          const got = streamed(text, cuts);
          if (got !== null) expect(squash(got)).toBe(squash(renderMarkdown(text)));
        }),
      );
    },
    timeout,
  );

  it(
    "keeps only web, mail and in-page links, web and relative images, and no raw markup",
    () => {
      check(
        fc.property(reply, (text) => {
          const html = renderMarkdown(text);
          for (const [, href] of html.matchAll(/href="([^"]*)"/g)) expect(href).toMatch(/^(https?:|mailto:|#)/i);
          // Images from the web or the app's own pages; never another scheme (javascript:, data:).
          for (const [, src] of html.matchAll(/src="([^"]*)"/g))
            expect(src).toMatch(/^(https?:|[^:/?#]*([/?#]|$))/i);
          expect(html).not.toMatch(/<(script|div|iframe|style)\b/i);
          // Attribute names only: a value (an image's alt text) may hold any escaped text.
          for (const [tag] of html.matchAll(/<[a-z][^>]*>/gi))
            expect(tag.replace(/"[^"]*"/g, '""')).not.toMatch(/\son[a-z]+=/i);
        }),
      );
    },
    timeout,
  );
});
