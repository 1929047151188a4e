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
// whole message. When the reply ends the final blocks stay as they are, unless the
// text holds what reaches across blocks (link definitions, footnotes, HTML blocks).
export class MarkdownStream {
  private text = "";
  private frozen = 0; // text[0, frozen) is rendered for good
  private scanned = 0; // lines before this offset have been looked at
  private fence = ""; // the open fence's marker, "" outside code
  private blank = false; // the last scanned line was blank
  private wholeOnly = false; // the finished text must be rendered whole
  private list = false; // a list is open in the text after `frozen`

  // Whether `text` continues what was rendered so far.
  continues(text: string): boolean {
    return text.startsWith(this.text);
  }

  // HTML of blocks that became final since the last update, and of the open tail.
  update(text: string): { blocks: string[]; tail: string } {
    const blocks = this.scan(text);
    return { blocks, tail: renderMarkdown(text.slice(this.frozen)) };
  }

  // The same for the finished text, or null when it has to be rendered whole.
  finish(text: string): { blocks: string[]; tail: string } | null {
    if (!this.continues(text)) return null;
    const blocks = this.scan(text + "\n");
    if (this.wholeOnly) return null;
    return { blocks, tail: renderMarkdown(text.slice(this.frozen)) };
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
        if (line.trimStart().startsWith(this.fence) && line.trim().replace(/^[`~]+/, "") === "") this.fence = "";
        this.blank = false;
        continue;
      }
      if (ACROSS_BLOCKS.test(line)) this.wholeOnly = true;
      const isBlank = line.trim() === "";
      const item = LIST_ITEM.test(line);
      if (!isBlank && this.blank && !/^[ \t]/.test(line) && !(item && this.list) && start > this.frozen) {
        blocks.push(renderMarkdown(text.slice(this.frozen, start)));
        this.frozen = start;
        this.list = false;
      }
      if (item) this.list = true;
      const open = /^ {0,3}(`{3,}|~{3,})/.exec(line);
      if (open) this.fence = open[1];
      this.blank = isBlank;
    }
    return blocks;
  }
}

// A list item may continue the list above it across a blank line (a loose list).
const LIST_ITEM = /^ {0,3}([-+*]|\d{1,9}[.)])([ \t]|$)/;
// Lines whose meaning depends on text in other blocks, or whose block runs on past
// blank lines: link reference definitions, footnotes, HTML blocks.
const ACROSS_BLOCKS = /^ {0,3}(\[[^\]]*\]:|<[A-Za-z/!?])|\[\^/;
