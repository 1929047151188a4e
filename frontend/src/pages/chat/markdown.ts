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
// that starts a new block) is rendered once; only the open tail is rendered again,
// so each update costs the new text and the tail, not the whole message. The
// finished message is rendered whole once (references, loose lists).
export class MarkdownStream {
  private text = "";
  private frozen = 0; // text[0, frozen) is rendered for good
  private scanned = 0; // lines before this offset have been looked at
  private fence = ""; // the open fence's marker, "" outside code
  private blank = false; // the last scanned line was blank

  // Whether `text` continues what was rendered so far.
  continues(text: string): boolean {
    return text.startsWith(this.text);
  }

  // HTML of blocks that became final since the last update, and of the open tail.
  update(text: string): { blocks: string[]; tail: string } {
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
      const isBlank = line.trim() === "";
      if (!isBlank && this.blank && !/^[ \t]/.test(line) && start > this.frozen) {
        blocks.push(renderMarkdown(text.slice(this.frozen, start)));
        this.frozen = start;
      }
      const open = /^ {0,3}(`{3,}|~{3,})/.exec(line);
      if (open) this.fence = open[1];
      this.blank = isBlank;
    }
    return { blocks, tail: renderMarkdown(text.slice(this.frozen)) };
  }
}
