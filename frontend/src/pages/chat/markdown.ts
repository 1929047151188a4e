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
