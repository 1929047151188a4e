// The answer text a question card sends: the answers document kyn-core takes.
import type { Json } from "../../bridge/state";

// answers: question id -> chosen or typed answers. Questions left blank are not sent.
export function questionAnswerText(answers: Record<string, string[]>): string {
  const doc: Record<string, { answers: string[] }> = {};
  for (const [id, list] of Object.entries(answers)) {
    const kept = list.map((a) => a.trim()).filter(Boolean);
    if (id && kept.length) doc[id] = { answers: kept };
  }
  return Object.keys(doc).length ? JSON.stringify({ answers: doc }) : "";
}

export const APPROVAL_DECISIONS = [
  { token: "accept", label: "允许" },
  { token: "acceptForSession", label: "本次会话允许" },
  { token: "decline", label: "拒绝" },
] as const;

const USER_ENDINGS = new Map<string, "stopped" | "declined">([
  ["turn-stopped", "stopped"],
  ["turn-declined", "declined"],
]);

// A reply the user ended (stopped, or an approval declined) keeps the state "failed"; the
// back end keys the status line that says so, and it is the reply's last.
export function endedByUser(message: Json): "stopped" | "declined" | "" {
  if (message?.state !== "failed") return "";
  const items: Json[] = Array.isArray(message.items) ? message.items : [];
  const end = [...items].reverse().find((it) => it?.kind === "status");
  return USER_ENDINGS.get(end?.id) ?? "";
}

// The card of an item whose approval or question still waits for the user.
function itemPrompt(item: Json, messageId: string): Json | null {
  const a = item?.approval;
  if (!a || String(a.state ?? "").trim().toLowerCase() !== "pending" || !a.approvalId) return null;
  return {
    id: a.approvalId,
    kind: a.kind || "approval",
    title: a.title ?? "",
    message: a.message || a.reason || "",
    riskLevel: a.riskLevel ?? "",
    diff: a.diff ?? "",
    diffPath: a.diffPath ?? "",
    questions: Array.isArray(a.questions) ? a.questions : [],
    callId: item.id ?? "",
    assistantMessageId: messageId,
    status: "pending",
  };
}

// Prompt cards still waiting for the user in one assistant message, from the
// message's own cards, the root state's cards of that message and the items whose
// approval is pending (the back end keeps open approvals on their items).
export function pendingPromptsOf(message: Json, rootPrompts: Json[]): Json[] {
  const seen = new Set<string>();
  const out: Json[] = [];
  const fromItems = (Array.isArray(message.items) ? message.items : [])
    .map((item: Json) => itemPrompt(item, message.id))
    .filter((p: Json | null): p is Json => p !== null);
  const all = [
    ...(Array.isArray(message.prompts) ? message.prompts : []),
    ...rootPrompts.filter((p) => p?.assistantMessageId === message.id),
    ...fromItems,
  ];
  for (const p of all) {
    const st = String(p?.status ?? "pending").trim().toLowerCase();
    if (!p?.id || seen.has(p.id) || (st && st !== "pending")) continue;
    seen.add(p.id);
    out.push(p);
  }
  return out;
}
