// Root state rules that do not need the DOM: pages, conversation deltas,
// pending prompts and the notifications a state change raises.

import { type BootstrapState, type Json, pathKey } from "../bridge/state";

export const PAGES = [
  "chat", "skills-apps", "automations", "bash", "workspace", "sessions", "worktree", "models", "mcp", "lsp",
  "skills", "plugins", "rules", "settings", "versions", "notifications", "archived", "team",
] as const;
export type Page = (typeof PAGES)[number];

export const isPage = (v: unknown): v is Page => typeof v === "string" && (PAGES as readonly string[]).includes(v);

export function mapPage(p: Page): Page {
  switch (p) {
    case "skills":
    case "plugins":
      return "skills-apps";
    case "models":
    case "mcp":
    case "lsp":
    case "rules":
    case "worktree":
      return "settings";
    case "sessions":
    case "workspace":
    case "versions":
      return "chat";
    default:
      return p;
  }
}

// Which settings section a page stands for when it shows the settings page.
export function settingsSection(p: Page): string | null {
  return ["models", "mcp", "lsp", "rules", "worktree"].includes(p) ? p : null;
}

export interface Delta {
  messageId?: string;
  itemId?: string;
  item?: Json;
  status?: string;
  delta?: string;
  deltaType?: string;
  sessionId?: string;
}

// Applies a streamed change to the held messages in place; false when nothing changed.
export function applyConversationDelta(state: BootstrapState, d: Delta, now: Date = new Date()): boolean {
  // Streams target the newest messages: search from the end.
  let msg: Json | undefined;
  for (let i = state.messages.length - 1; i >= 0 && !msg; i--) if (state.messages[i]?.id === d.messageId) msg = state.messages[i];
  if (!msg) return false;
  if (!Array.isArray(msg.items)) msg.items = [];
  const items: Json[] = msg.items;
  let changedItem: Json | undefined;
  if (d.item && typeof d.item === "object") {
    const at = items.findIndex((it) => it?.id === d.item!.id);
    if (at >= 0) items[at] = d.item;
    else items.push(d.item);
    changedItem = d.item;
  } else {
    const item = items.find((it) => it?.id === d.itemId);
    if (!item) return false;
    if (d.status) item.status = d.status;
    if (d.delta) {
      const field = d.deltaType === "reasoning" ? "reasoning" : d.deltaType === "tool_args" ? "toolArgs" : "text";
      item[field] = (typeof item[field] === "string" ? item[field] : "") + d.delta;
    }
    if (!d.status && !d.delta) return false;
    changedItem = item;
  }
  msg.placeholder = false;
  const st = d.status ?? changedItem?.status;
  if (d.status === "streaming") msg.status = "streaming";
  else if (
    msg.status === "waiting" &&
    changedItem?.kind === "status" &&
    (st === "completed" || st === "failed")
  )
    msg.status = "streaming";
  msg.updatedAt = now.toISOString();
  return true;
}

const PROMPT_KINDS = new Set(["approval", "request_user_input", "system_permission"]);

export function pendingPromptCount(state: BootstrapState | null): number {
  if (!state) return 0;
  let n = 0;
  for (const m of state.messages) {
    for (const it of Array.isArray(m?.items) ? m.items : []) {
      const kind = it?.approvalKind ?? it?.approval?.kind;
      const st = String(it?.state ?? it?.approval?.state ?? "").trim().toLowerCase();
      if (PROMPT_KINDS.has(kind) && st === "pending") n++;
    }
  }
  return n;
}

export function needsAttention(state: BootstrapState | null, hidden: boolean): boolean {
  if (!hidden || !state) return false;
  const sandbox = state.permission?.sandboxMode ?? state.settings?.runtime?.sandboxMode;
  return sandbox !== "danger-full-access" && pendingPromptCount(state) > 0;
}

export const ATTENTION_PREFIX = "[ ! ] ";

// The desktop notifications a change from `prev` to `next` raises.
export function finishedNotices(prev: BootstrapState | null, next: BootstrapState): string[] {
  const out: string[] = [];
  if (!prev) return out;
  const was = new Map(prev.sessions.map((s: Json) => [s.id, !!s.running]));
  for (const s of next.sessions) {
    if (was.get(s.id) && !s.running) {
      const chars = [...String(s.title ?? "")];
      const title = chars.length > 30 ? chars.slice(0, 30).join("") + "…" : chars.join("");
      out.push(`会话「${title}」输出完成`);
    }
  }
  if (pendingPromptCount(prev) === 0 && pendingPromptCount(next) > 0) out.push("有操作等待你的审批");
  return out;
}

// The session to show after a new state: the viewed one while it still exists
// in the active workspace, else the state's current session.
export function keepViewedSession(viewed: string, next: BootstrapState): string {
  const s = next.sessions.find((x: Json) => x.id === viewed);
  if (s && pathKey(String(s.workspace ?? s.workspacePath ?? "")) === pathKey(next.activeWorkspace)) return viewed;
  return next.currentSessionId;
}

// A time of day in the page's language: 24-hour for Chinese, as a Chinese page
// writes it, and the 12-hour form an English reader expects.
export function clockText(d: Date, language: "zh" | "en"): string {
  return language === "en"
    ? d.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit", second: "2-digit", hour12: true })
    : d.toLocaleTimeString("zh-CN", { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
}
