// The capture board's rules that need no DOM: previews, labels, drafts from a
// reply, quoting and the markdown and zip exports.

import type { CaptureCard } from "../../bridge/bound";
import type { Json } from "../../bridge/state";

export const PINNED_KEY = "kyn:capture-board:pinned";

// A capture as the board reads it: the preview's may carry no source or times.
export type Capture = Pick<CaptureCard, "id" | "title" | "content"> & Partial<CaptureCard>;

// What the editor holds: kyn-core stamps the id and times when it saves.
export type CaptureDraft = Omit<CaptureCard, "id" | "createdAt" | "updatedAt"> & { replaceId: string };

const chars = (s: string) => Array.from(s);
const cut = (s: string, n: number) => {
  const c = chars(s);
  return c.length > n ? c.slice(0, n).join("") + "…" : s;
};

export function capturePreview(content: string): string {
  return cut((content ?? "").replace(/\s+/g, " ").trim(), 160);
}

export function lastPathElement(path: string): string {
  const parts = (path ?? "").split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? "";
}

export function sourceLabel(c: Capture): string {
  return [lastPathElement(c.workspacePath ?? ""), c.sourceSessionTitle ?? ""].filter(Boolean).join(" · ");
}

export function filterCaptures(list: Capture[], query: string): Capture[] {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  return list.filter((c) =>
    [c.title, c.content, c.sourceSessionTitle].some((v) => (v ?? "").toLowerCase().includes(q)),
  );
}

// The reply's agent texts, or null when the message cannot be captured.
export function replyContent(message: Json): string | null {
  if (!message || message.role !== "assistant") return null;
  if (message.status === "streaming" || message.status === "waiting") return null;
  const texts = (Array.isArray(message.items) ? message.items : [])
    .filter((it: Json) => it?.kind === "agent_message")
    .map((it: Json) => String(it?.text ?? "").trim())
    .filter(Boolean);
  return texts.length ? texts.join("\n\n") : null;
}

export function draftTitle(previousText: string, content: string): string {
  const firstLine = (s: string) => (s ?? "").split("\n").map((l) => l.trim()).find(Boolean) ?? "";
  let line = firstLine(previousText) || firstLine(content);
  line = line.replace(/^#+\s*/, "").replace(/[*_`>]/g, "");
  const bullet = /^\s*([-+]|\d+\.)\s+/;
  line = line.replace(bullet, "").replace(/^\[([^\]]*)\]\([^)]*\)/, "$1").replace(bullet, "").trim();
  return cut(line, 40);
}

export interface QuotedCapture {
  id: string;
  title: string;
  content: string;
}

export function quoteText(quoted: QuotedCapture[], text: string): string {
  const parts: string[] = [];
  for (const q of quoted) {
    const body = (q.content ?? "").trim();
    parts.push(`【引用采集「${q.title}」】` + (body ? `\n${body}` : ""));
  }
  const t = (text ?? "").trim();
  if (t) parts.push(t);
  return parts.filter(Boolean).join("\n\n");
}

const pad = (v: number) => String(v).padStart(2, "0");

export function localMinute(iso: string | undefined): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function exportFileName(title: string): string {
  const bare = chars((title ?? "").replace(/^#+/, "").trim()).slice(0, 50).join("");
  return bare ? `采集-${bare}.md` : "采集.md";
}

export function exportMarkdown(c: Capture): string {
  const lines = [`# ${c.title || "未命名采集"}`, ""];
  const meta: string[] = [];
  const label = sourceLabel(c);
  if (label) meta.push(`来源：${label}`);
  const when = localMinute(c.createdAt);
  if (when) meta.push(`采集于：${when}`);
  if (meta.length) lines.push(`*${meta.join(" · ")}*`, "");
  lines.push((c.content ?? "").trim(), "");
  return lines.join("\n");
}

export function boardZipName(now: Date): string {
  return (
    `采集板-${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}.zip`
  );
}

// The editor's draft for capturing a reply, or null when the reply cannot be captured.
export function draftFromReply(
  messages: Json[],
  index: number,
  source: { sessionId: string; sessionTitle: string; workspacePath: string },
): CaptureDraft | null {
  const content = replyContent(messages[index]);
  if (content === null) return null;
  const previous = index > 0 ? String(messages[index - 1]?.content ?? "") : "";
  return {
    replaceId: "",
    title: draftTitle(previous, content),
    content,
    sourceSessionId: source.sessionId,
    sourceMessageId: String(messages[index]?.id ?? ""),
    sourceSessionTitle: source.sessionTitle,
    workspacePath: source.workspacePath,
  };
}
