// The git views' rules that need no DOM: the badge, the chip label, the
// suggested message, push outcomes and the texts handed to the agent.

import type { WorkspaceGitRepoCard, WorkspaceGitSummary } from "../../bridge/bound";
import type { Json } from "../../bridge/state";
import { t } from "../../i18n/translate";

export const SUMMARY_POLL_MS = 30_000;
export const CO_AUTHOR_TRAILER = "Co-authored-by: KYN Agent <agent@kyn-agent.example>";

const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function changeLabel(state: string): string {
  const labels: Record<string, string> = { untracked: "未跟踪", M: "已修改", A: "已添加", D: "已删除", R: "已改名", C: "已复制" };
  return labels[state] ?? (state || "?");
}

export interface BadgeView {
  visible: boolean;
  dirtyCount: number;
  ahead: number;
  behind: number;
  hasUpstream: boolean;
  branch: string;
  upstream: string;
}

export function badgeView(s: WorkspaceGitSummary | null | undefined): BadgeView {
  const hidden = { visible: false, dirtyCount: 0, ahead: 0, behind: 0, hasUpstream: false, branch: "", upstream: "" };
  if (!s || !s.ok) return hidden;
  const hasUpstream = !!s.upstream;
  const dirtyCount = s.changes?.length ?? 0;
  const ahead = hasUpstream ? Math.max(0, n(s.ahead)) : 0;
  const behind = hasUpstream ? Math.max(0, n(s.behind)) : 0;
  return {
    visible: dirtyCount > 0 || ahead > 0,
    dirtyCount,
    ahead,
    behind,
    hasUpstream,
    branch: s.branch ?? "",
    upstream: s.upstream ?? "",
  };
}

export function badgeTooltip(b: BadgeView): string {
  const head = b.branch + (b.upstream ? "…" + b.upstream : "");
  const parts: string[] = [];
  if (b.dirtyCount > 0) parts.push(t("{n} 个文件未提交", { n: b.dirtyCount }));
  if (b.ahead > 0) parts.push(t("{n} 个提交未推送", { n: b.ahead }));
  if (b.behind > 0) parts.push(t("落后远端 {n} 个提交", { n: b.behind }));
  return parts.length ? t("{head}：{parts}", { head, parts: parts.join(" · ") }) : head;
}

export const repoDirty = (r: WorkspaceGitRepoCard) => r.summary?.changes?.length ?? 0;
export const repoStaged = (r: WorkspaceGitRepoCard) => (r.summary?.changes ?? []).filter((c) => c.staged).length;
export const repoAhead = (r: WorkspaceGitRepoCard) => n(r.summary?.ahead);
export const repoBehind = (r: WorkspaceGitRepoCard) => n(r.summary?.behind);

function countParts(dirty: number, ahead: number): string[] {
  const parts: string[] = [];
  if (dirty > 0) parts.push(t("{n} 未提交", { n: dirty }));
  if (ahead > 0) parts.push(t("{n} 未推送", { n: ahead }));
  return parts;
}

export function chipLabel(repos: WorkspaceGitRepoCard[]): string {
  if (repos.length === 0) return t("无 Git 仓库");
  const dirty = repos.reduce((a, r) => a + repoDirty(r), 0);
  const ahead = repos.reduce((a, r) => a + repoAhead(r), 0);
  const parts = countParts(dirty, ahead);
  if (repos.length === 1) return parts.length ? parts.join(" · ") : repos[0].name || "Git";
  return [t("{n} 仓库", { n: repos.length }), ...parts].join(" · ");
}

export function chipCompact(repos: WorkspaceGitRepoCard[]): string {
  const dirty = repos.reduce((a, r) => a + repoDirty(r), 0);
  const ahead = repos.reduce((a, r) => a + repoAhead(r), 0);
  return `${dirty} · ↑${ahead}`;
}

// Strips a fenced block around the message and, when asked, adds the co-author trailer.
export function cleanSuggestedMessage(raw: string, marker: boolean): string {
  let text = (raw ?? "").trim();
  if (text.startsWith("```")) {
    const firstBreak = text.indexOf("\n");
    text = firstBreak < 0 ? "" : text.slice(firstBreak + 1);
    const last = text.lastIndexOf("```");
    if (last >= 0) text = text.slice(0, last);
    text = text.trim();
  }
  return marker ? `${text}\n\n${CO_AUTHOR_TRAILER}` : text;
}

export interface PushOutcome {
  error?: string;
  notice?: string;
  conflicts?: string[] | null;
  mergePending?: boolean;
}

export function pushOutcome(rec: Json | null | undefined): PushOutcome {
  if (!rec || !rec.ok) return { error: (rec?.error as string) || "推送失败" };
  switch (rec.status) {
    case "merged_then_pushed":
      return { notice: "已合并远端并推送", conflicts: null, mergePending: false };
    case "conflict":
      return { notice: "推送暂停：存在合并冲突", conflicts: Array.isArray(rec.conflicts) ? rec.conflicts : [] };
    case "merge_pending":
      return { notice: "合并待提交", mergePending: true };
    default:
      return { notice: "已推送", conflicts: null, mergePending: false };
  }
}

export function conflictDispatchText(repo: WorkspaceGitRepoCard, conflicts: string[]): string {
  const lines = [
    `仓库 ${repo.name || repo.root} 推送时与远端产生合并冲突，需要你解决冲突并完成推送。`,
    "冲突文件：",
    ...(conflicts.length ? conflicts.map((p) => `- ${p}`) : ["-（用 git status 查看 unmerged 文件）"]),
    "",
    "请按以下步骤处理：",
    "1. 逐个查看冲突文件，理解双方改动的意图，结合上下文合并双方或取更合理的一方；",
    "2. 解决后 git add 对应文件，全部解决完用 git commit 收尾这次合并（提交信息按 Conventional Commits 规范）；",
    "3. 完成后执行 git push 推送。",
    "注意：只处理冲突相关内容，不要顺手改动其他文件。",
  ];
  return lines.join("\n");
}

export function commitDispatchText(s: WorkspaceGitSummary): string {
  const dirty = s.changes?.length ?? 0;
  const ahead = n(s.ahead);
  const items: string[] = [];
  if (dirty > 0) items.push(`${dirty} 个文件未提交`);
  if (ahead > 0) items.push(`${ahead} 个提交未推送`);
  return `请检查当前工作区的改动（${items.length ? items.join("、") : "工作区当前没有可见改动"}），按仓库提交规范帮我提交并推送。`;
}

export interface Baseline {
  dirty: number;
  ahead: number;
}
export interface Reminder {
  kind: "commit-push" | "push-only";
  dirty: number;
  ahead: number;
}

export const baselineOf = (s: WorkspaceGitSummary): Baseline => ({ dirty: s.changes?.length ?? 0, ahead: n(s.ahead) });

// What a finished turn leaves behind, measured against the summary taken when it started.
export function reminderAfterTurn(baseline: Baseline | null, s: WorkspaceGitSummary | null, enabled: boolean): Reminder | null {
  if (!enabled || !baseline || !s || !s.ok) return null;
  const now = baselineOf(s);
  if (now.dirty > baseline.dirty) return { kind: "commit-push", ...now };
  if (now.ahead > baseline.ahead) return { kind: "push-only", ...now };
  return null;
}

export function reminderText(r: Reminder): string {
  return r.kind === "push-only"
    ? t("有 {n} 个提交未推送 · 让 AI 推送", { n: r.ahead })
    : t("本轮修改了 {n} 个文件 · 让 AI 提交推送", { n: r.dirty });
}
