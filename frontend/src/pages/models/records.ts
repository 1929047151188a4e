// The model records the pages read from the snapshot, and the pure rules they share.
import type { ContextBreakdown, ModelCard, ModelSaveRequest, TurnUsagePayload } from "../../bridge/bound";
import type { BootstrapState, Json, Loose } from "../../bridge/state";

export type { ModelSaveRequest };

export const models = (state: BootstrapState | null): ModelCard[] => state?.models ?? [];

// The model the current session runs with: kyn-core's resolution, else the active one.
export function currentModel(state: BootstrapState | null): string {
  const resolved = String(state?.modelContext?.resolvedModelName ?? "").trim();
  if (resolved) return resolved;
  return models(state).find((m) => m.active)?.name ?? "";
}

// Whether the model the session runs with takes a reasoning effort; false without one.
export function currentModelReasons(state: BootstrapState | null): boolean {
  const name = currentModel(state);
  return !!name && models(state).some((m) => m.name === name && m.supportsReasoningEffort);
}

export const SCOPE_LABELS: Record<string, string> = { session: "会话", workspace: "工作区", global: "全局" };

// A blank draft, or the card's values; the stored key is never prefilled.
export function draftFrom(card: ModelCard | null): ModelSaveRequest {
  if (!card) {
    return { originalName: "", mode: "custom", providerId: "", presetId: "", name: "", apiKey: "", apiBase: "", model: "" };
  }
  return {
    originalName: card.name,
    mode: "custom",
    providerId: card.providerId ?? "",
    presetId: card.presetId ?? "",
    name: card.name,
    apiKey: "",
    apiBase: card.apiBase ?? "",
    model: card.model ?? "",
    supportsReasoningEffort: !!card.supportsReasoningEffort,
    supportsVision: !!card.supportsVision,
    supportsTools: !!card.supportsTools,
  };
}

// What keeps the form from saving; "" when it may.
export function draftProblem(d: ModelSaveRequest): string {
  if (!d.name.trim()) return "请填写名称";
  if (!d.model.trim()) return "请填写模型 ID";
  if (!/^https?:\/\//i.test(d.apiBase.trim())) return "接口地址须以 http:// 或 https:// 开头";
  return "";
}

// The usage held between events: a turn's ids are not kept.
export type TurnUsage = Omit<Loose<TurnUsagePayload>, "messageId" | "turnId">;

// Counts of a new event replace the held ones, except zeros, which keep the earlier values.
export function mergeUsage(held: TurnUsage | null, next: Json): TurnUsage {
  const pick = (key: keyof TurnUsage) => {
    const v = Number(next?.[key] ?? 0);
    return v > 0 ? v : Number(held?.[key] ?? 0);
  };
  return {
    sessionId: String(next?.sessionId ?? held?.sessionId ?? ""),
    promptTokens: pick("promptTokens"),
    completionTokens: pick("completionTokens"),
    totalTokens: pick("totalTokens"),
    lastPromptTokens: pick("lastPromptTokens"),
    contextBreakdown: next?.contextBreakdown ?? held?.contextBreakdown,
  };
}

export const BREAKDOWN_LABELS: [keyof ContextBreakdown, string][] = [
  ["messages", "消息"],
  ["systemPrompt", "系统提示"],
  ["systemTools", "内置工具"],
  ["mcpTools", "MCP 工具"],
  ["skills", "技能"],
  ["other", "其他"],
];
