// Markdown of messages to HTML. Raw HTML in the text is escaped (micromark's
// default) so that a reply can never inject markup or script into the page.
import { micromark } from "micromark";
import { gfm, gfmHtml } from "micromark-extension-gfm";

const SAFE_LINK = /^(https?:|mailto:|#)/i;

export function renderMarkdown(text: string): string {
  const html = micromark(text, { extensions: [gfm()], htmlExtensions: [gfmHtml()] });
  // Links open outside the app; only web and mail links stay clickable.
  return html.replace(/<a href="([^"]*)"/g, (_m, href: string) =>
    SAFE_LINK.test(href) ? `<a href="${href}" target="_blank" rel="noreferrer"` : `<a`,
  );
}

// Markdown that grows while a reply streams. Text up to a block boundary that
// later text cannot change (a blank line outside a code fence, followed by a line
// that starts a new block other than an item of an open list) is rendered once; only the open
// tail is rendered again, so each update costs the new text and the tail, not the
// whole message. An open paragraph that grows by plain words is not rendered again
// either: its words are added as text (see `StreamUpdate`). When the reply ends the
// final blocks stay as they are, unless the text holds what reaches across blocks
// (link definitions, footnotes, HTML blocks).
//
// What one update asks of the page. With `tail`, the open tail is replaced by that
// HTML and, when `open` is set, its last paragraph goes on with the text `open`;
// with `more`, that paragraph gets `more` added. Every update must be applied, in
// order: `more` continues the paragraph of an earlier one.
export type StreamUpdate = { blocks: string[]; tail: string; open?: string } | { blocks: string[]; more: string };

export class MarkdownStream {
  private text = "";
  private frozen = 0; // text[0, frozen) is rendered for good
  private scanned = 0; // lines before this offset have been looked at
  private fence = ""; // the open fence's marker, "" outside code
  private blank = false; // the last scanned line was blank
  private wholeOnly = false; // the finished text must be rendered whole
  private list = false; // a list is open in the text after `frozen`
  private cut = -1; // text from here on is shown as plain text of the open paragraph; -1: none
  private shown = 0; // text[cut, shown) is on the page (trailing spaces wait for what follows)

  // Whether `text` continues what was rendered so far.
  continues(text: string): boolean {
    return text.startsWith(this.text);
  }

  // HTML of blocks that became final since the last update, and what changed in the open tail.
  update(text: string): StreamUpdate {
    const before = this.text.length;
    const blocks = this.scan(text);
    if (blocks.length === 0 && this.cut >= 0 && plainFrom(text, before, this.cut)) {
      const end = trimmedEnd(text, this.shown);
      const more = text.slice(this.shown, end);
      this.shown = end;
      return { blocks, more };
    }
    return { blocks, ...this.renderTail(text) };
  }

  // The same for the finished text, or null when it has to be rendered whole.
  finish(text: string): { blocks: string[]; tail: string } | null {
    if (!this.continues(text)) return null;
    const blocks = this.scan(text + "\n");
    this.cut = -1;
    if (this.wholeOnly) return null;
    return { blocks, tail: renderMarkdown(text.slice(this.frozen)) };
  }

  // The open tail rendered, split where plain words of its paragraph begin, so
  // that later plain words only add text. A split is sound when nothing after it
  // can change what comes before: the tail is one line of paragraph (it starts
  // with a letter), the words after the split hold no markdown syntax, and the
  // split sits on a space, which reads to what precedes it as the line's end does.
  private renderTail(text: string): { tail: string; open?: string } {
    this.cut = -1;
    const tail = text.slice(this.frozen);
    if (tail.includes("\n") || !STARTS_PARAGRAPH.test(tail))
      return { tail: renderMarkdown(tail) };
    let from = tail.length;
    while (from > 0 && isPlain(tail.charCodeAt(from - 1))) from--;
    let at = from === 0 ? 0 : -1;
    for (let i = Math.max(from, 1); at < 0 && i < tail.length; i++)
      if (tail[i] === " " && tail[i - 1] !== " " && tail[i - 1] !== "\t") at = i;
    // A "www." anywhere may become a link or stop being one with the words that follow.
    if (at < 0 || WWW.test(tail)) return { tail: renderMarkdown(tail) };
    this.cut = this.frozen + at;
    this.shown = trimmedEnd(text, this.cut);
    return { tail: at === 0 ? "<p></p>" : renderMarkdown(tail.slice(0, at)), open: text.slice(this.cut, this.shown) };
  }

  private scan(text: string): string[] {
    this.text = text;
    const blocks: string[] = [];
    for (;;) {
      const end = text.indexOf("\n", this.scanned);
      if (end < 0) break;
      const line = text.slice(this.scanned, end);
      const start = this.scanned;
      this.scanned = end + 1;
      if (this.fence) {
        const close = CLOSING_FENCE.exec(line);
        if (close && close[1][0] === this.fence[0] && close[1].length >= this.fence.length) this.fence = "";
        this.blank = false;
        continue;
      }
      if (ACROSS_BLOCKS.test(line)) this.wholeOnly = true;
      const isBlank = BLANK.test(line);
      const item = LIST_ITEM.exec(line);
      // The renderer reads after indented code a list item that could not interrupt a
      // paragraph (an empty one, or one numbered other than 1) as a paragraph, and alone
      // as a list: it stays with the block before it.
      const weakItem = item !== null && (EMPTY_ITEM.test(line) || Number(item[2] ?? 1) !== 1);
      if (!isBlank && this.blank && !/^[ \t]/.test(line) && !(item && this.list) && !weakItem && start > this.frozen) {
        blocks.push(renderBlock(text.slice(this.frozen, start)));
        this.frozen = start;
        this.list = false;
      }
      if (item) this.list = true;
      const open = /^ {0,3}(`{3,}|~{3,})/.exec(line);
      if (open) this.fence = open[1];
      this.blank = isBlank;
    }
    // The open line starts a paragraph as soon as it starts with a letter after a
    // blank line: what came before is final without waiting for the line's end.
    const start = this.scanned;
    if (this.blank && start > this.frozen && STARTS_PARAGRAPH.test(text.slice(start, start + 2))) {
      blocks.push(renderBlock(text.slice(this.frozen, start)));
      this.frozen = start;
      this.list = false;
    }
    return blocks;
  }
}

// Characters that never start or end markdown syntax inside a line of paragraph,
// nor need escaping in HTML (a NUL is replaced when rendered).
function isPlain(c: number): boolean {
  switch (c) {
    case 0: case 9: case 10: case 13: // NUL \t \n \r
    case 34: case 38: case 60: case 62: // " & < >
    case 42: case 58: case 64: case 91: case 92: case 93: case 95: case 96: case 124: case 126: // * : @ [ \ ] _ ` | ~
      return false;
  }
  return true;
}

// A final block that is one line of plain words (then blank lines) is a paragraph of
// exactly that text: a burst of prose costs no renderer. Anything else is rendered.
function renderBlock(block: string): string {
  const end = block.indexOf("\n");
  const line = end < 0 ? block : block.slice(0, end);
  if (!STARTS_PARAGRAPH.test(line) || WWW.test(line) || (end >= 0 && !/^[ \t\n]*$/.test(block.slice(end))))
    return renderMarkdown(block);
  for (let i = 0; i < line.length; i++) if (!isPlain(line.charCodeAt(i))) return renderMarkdown(block);
  return `<p>${line.replace(/ +$/, "")}</p>${end < 0 ? "" : "\n"}`;
}

// Whether text[from, end) is plain and makes no autolink (www.) with the plain
// text before it, back to `cut`.
function plainFrom(text: string, from: number, cut: number): boolean {
  for (let i = from; i < text.length; i++) if (!isPlain(text.charCodeAt(i))) return false;
  return !WWW.test(text.slice(Math.max(cut, from - 3)));
}

// Where text[from, …) ends without its trailing spaces (a paragraph drops them).
function trimmedEnd(text: string, from: number): number {
  let end = text.length;
  while (end > from && text[end - 1] === " ") end--;
  return end;
}

const STARTS_PARAGRAPH = /^\p{L}/u;
const WWW = /www\./i;

// Markdown's own white space is only spaces and tabs: a line of other white space (a
// full-width space) is text, and a fence closes only with a marker of its own kind.
const BLANK = /^[ \t]*$/;
const CLOSING_FENCE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

// A list item may continue the list above it across a blank line (a loose list).
const LIST_ITEM = /^ {0,3}([-+*]|(\d{1,9})[.)])([ \t]|$)/;
const EMPTY_ITEM = /^ {0,3}([-+*]|\d{1,9}[.)])[ \t]*$/;
// Lines whose meaning depends on text in other blocks, or whose block runs on past
// blank lines: link reference definitions, footnotes, HTML blocks.
const ACROSS_BLOCKS = /^ {0,3}(\[[^\]]*\]:|<[A-Za-z/!?])|\[\^/;
