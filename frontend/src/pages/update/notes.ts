// Release notes are Markdown from the catalogue: raw HTML stays text and only https
// links remain links (the frame opens those in the browser).
import { renderMarkdown } from "../chat/markdown";

export function renderReleaseNotes(text: string): string {
  return renderMarkdown(text).replace(/<a href="([^"]*)"[^>]*>/g, (all, href: string) =>
    /^https:\/\//i.test(href) ? all : "<a>",
  );
}

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let i = 0;
  let v = n;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v >= 10 || i === 0 ? Math.round(v) : v.toFixed(1)} ${units[i]}`;
}
