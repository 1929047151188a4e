// Root state rules that do not need the DOM: pages, conversation deltas,
// pending prompts and the notifications a state change raises.

import type { ConversationDeltaPayload } from "../bridge/bound";
import { type BootstrapState, type Json, type Loose, pathKey } from "../bridge/state";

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

// A streamed change; the reader copes with any member missing.
export type Delta = Partial<Loose<ConversationDeltaPayload>>;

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
    if (at >= 0 && items[at] && typeof items[at] === "object") {
      // In place: the item keeps its rendering, and a finished reply renders only
      // what changed instead of its whole text again.
      const item = items[at];
      for (const k of Object.keys(item)) if (!(k in d.item)) delete item[k];
      Object.assign(item, d.item);
      changedItem = item;
    } else {
      if (at >= 0) items[at] = d.item;
      else items.push(d.item);
      changedItem = d.item;
    }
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

// A snapshot taken while a reply streams is often older than the deltas the page
// already holds: the desktop sends those first. Its messages then bring nothing
// new, and taking them would cut the reply back and render it again from the
// start. So a message that matches the held one, its streamed text allowed to lag
// behind, stays as it is held; when every message does, the held list itself
// stays, and the transcript is not touched. A message that differs in anything
// else is the snapshot's, keeping only the held text of items still streaming and,
// while the message streams, the items that started after the snapshot was read.
export function keepHeldMessages<M extends Json>(held: M[] | undefined, next: M[]): M[] {
  if (!Array.isArray(held) || held.length === 0 || !Array.isArray(next)) return next;
  const byId = new Map<string, M>();
  for (const m of held) if (typeof m?.id === "string" && m.id) byId.set(m.id, m);
  let same = held.length === next.length;
  const out = next.map((m, i) => {
    const h = typeof m?.id === "string" ? byId.get(m.id) : undefined;
    const kept = h ? (keptMessage(h, m) as M) : m;
    if (kept !== held[i]) same = false;
    return kept;
  });
  return same ? held : out;
}

// Message fields only the page writes (see applyConversationDelta), and the stamp
// every delta moves: neither makes a snapshot's message news.
const PAGE_FIELDS = new Set(["placeholder", "status", "updatedAt"]);
const STREAMED = ["text", "reasoning", "toolArgs"] as const;
const FINAL = new Set(["completed", "failed", "cancelled"]);

function keptMessage(h: Json, m: Json): Json {
  if (!isRecord(m)) return m;
  const heldItems: Json[] | undefined = Array.isArray(h.items) ? h.items : undefined;
  let items = Array.isArray(m.items)
    ? m.items.map((it: Json) => {
        const was = heldItems?.find((x: Json) => x?.id === it?.id);
        return was ? keptItem(was, it) : it;
      })
    : m.items;
  // A message never loses an item while it streams: one the snapshot lacks started
  // after it was read, and the deltas that follow write into the held one.
  // The snapshot leaves out a message's empty item list.
  if (heldItems?.length && (items === undefined || Array.isArray(items)) && !FINAL.has(String(m.state ?? ""))) {
    const known = new Set((items ?? []).map((it: Json) => it?.id));
    const late = heldItems.filter((x: Json) => !known.has(x?.id));
    if (late.length) items = [...(items ?? []), ...late];
  }
  const itemsSame = Array.isArray(items)
    ? !!heldItems && items.length === heldItems.length && items.every((it: Json, i: number) => it === heldItems[i])
    : !heldItems;
  let same = itemsSame;
  for (const k of Object.keys(m)) if (same && k !== "items" && !PAGE_FIELDS.has(k) && !sameJson(h[k], m[k])) same = false;
  for (const k of Object.keys(h)) if (same && !(k in m) && !PAGE_FIELDS.has(k) && k !== "items") same = false;
  if (same) return h;
  return items === m.items ? m : { ...m, items };
}

// The held item when the snapshot's holds nothing more; otherwise the snapshot's,
// with the held text where that runs on from it while the item still streams.
function keptItem(h: Json, it: Json): Json {
  if (!isRecord(it) || !isRecord(h)) return it;
  const streaming = !FINAL.has(String(it.status ?? ""));
  const ahead = (k: string) => {
    if (!(STREAMED as readonly string[]).includes(k)) return false;
    const was = it[k] ?? "";
    return streaming && typeof h[k] === "string" && typeof was === "string" && h[k].length > was.length && h[k].startsWith(was);
  };
  let same = true;
  for (const k of Object.keys(it)) if (same && !ahead(k) && !sameJson(h[k], it[k])) same = false;
  for (const k of Object.keys(h)) if (same && !(k in it) && !ahead(k)) same = false;
  if (same) return h;
  let out = it;
  for (const k of STREAMED) if (ahead(k)) out = { ...out, [k]: h[k] };
  return out;
}

const isRecord = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) if (!(k in b) || !sameJson((a as Json)[k], (b as Json)[k])) return false;
  return true;
}

const PROMPT_KINDS = new Set(["approval", "request_user_input", "system_permission"]);

export function pendingPromptCount(state: BootstrapState | null): number {
  if (!state) return 0;
  let n = 0;
  for (const m of state.messages) {
    // Read loosely: the page writes an item's approval kind and state of its own.
    for (const it of (Array.isArray(m?.items) ? m.items : []) as Json[]) {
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
  // The preview's demonstration sessions name their folder "workspace".
  const s: Json | undefined = next.sessions.find((x) => x.id === viewed);
  if (s && pathKey(String(s.workspace ?? s.workspacePath ?? "")) === pathKey(next.activeWorkspace)) return viewed;
  return next.currentSessionId;
}

// A time of day in the page's language: 24-hour for Chinese, as a Chinese page
// writes it, and the 12-hour form an English reader expects. Written out by hand, as
// the engine's locale formatting would write it: that formatting loads ICU's date data
// (about 2.7 MB) into the page's process for this one clock on the idle window.
export function clockText(d: Date, language: "zh" | "en"): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const minutes = `${two(d.getMinutes())}:${two(d.getSeconds())}`;
  const hour = d.getHours();
  return language === "en"
    ? `${hour % 12 || 12}:${minutes} ${hour < 12 ? "AM" : "PM"}`
    : `${two(hour)}:${minutes}`;
}
