import { describe, expect, it } from "vitest";
import type { WorkspaceGitRepoCard, WorkspaceGitSummary } from "../../bridge/bound";
import {
  badgeTooltip,
  badgeView,
  changeLabel,
  chipLabel,
  cleanSuggestedMessage,
  CO_AUTHOR_TRAILER,
  commitDispatchText,
  conflictDispatchText,
  pushOutcome,
  reminderAfterTurn,
  reminderText,
} from "./git";

const summary = (p: Partial<WorkspaceGitSummary>): WorkspaceGitSummary => ({ ok: true, ahead: 0, behind: 0, changes: [], ...p });
const change = (state: string, staged = false) => ({ path: `f-${state}`, state, staged });
const repo = (name: string, s: Partial<WorkspaceGitSummary>): WorkspaceGitRepoCard => ({ root: `/r/${name}`, name, primary: true, summary: summary(s) });

describe("git badge", () => {
  it("never counts ahead without an upstream and hides a clean branch", () => {
    expect(badgeView(summary({ branch: "main", ahead: 3 })).visible).toBe(false);
    const v = badgeView(summary({ branch: "main", upstream: "origin/main", ahead: 2, behind: -1, changes: [change("M")] }));
    expect(v).toMatchObject({ visible: true, dirtyCount: 1, ahead: 2, behind: 0, hasUpstream: true });
    expect(badgeTooltip(v)).toBe("main…origin/main：1 个文件未提交 · 2 个提交未推送");
    expect(badgeView(null).visible).toBe(false);
    expect(badgeView({ ...summary({ changes: [change("M")] }), ok: false }).visible).toBe(false);
  });

  it("labels change states", () => {
    const table: Array<[string, string]> = [["untracked", "未跟踪"], ["M", "已修改"], ["A", "已添加"], ["D", "已删除"], ["R", "已改名"], ["C", "已复制"], ["U", "U"], ["", "?"]];
    for (const [state, want] of table) expect(changeLabel(state)).toBe(want);
  });
});

describe("repository chip", () => {
  it("reads by repository count", () => {
    expect(chipLabel([])).toBe("无 Git 仓库");
    expect(chipLabel([repo("app", {})])).toBe("app");
    expect(chipLabel([{ ...repo("", {}), name: "" }])).toBe("Git");
    expect(chipLabel([repo("app", { changes: [change("M"), change("A")], ahead: 1 })])).toBe("2 未提交 · 1 未推送");
    expect(chipLabel([repo("a", { changes: [change("M")] }), repo("b", { ahead: 3 })])).toBe("2 仓库 · 1 未提交 · 3 未推送");
  });
});

describe("suggested message", () => {
  it("drops a fence and adds the trailer only when asked", () => {
    const fenced = "```text\nfeat: add search\n\nbody line\n```\n";
    expect(cleanSuggestedMessage(fenced, false)).toBe("feat: add search\n\nbody line");
    expect(cleanSuggestedMessage(fenced, true)).toBe(`feat: add search\n\nbody line\n\n${CO_AUTHOR_TRAILER}`);
    expect(cleanSuggestedMessage("  fix: x  ", false)).toBe("fix: x");
  });
});

describe("push outcome", () => {
  it("maps kyn-core's status word", () => {
    expect(pushOutcome({ ok: false, error: "rejected" })).toEqual({ error: "rejected" });
    expect(pushOutcome({ ok: false })).toEqual({ error: "推送失败" });
    expect(pushOutcome({ ok: true, status: "merged_then_pushed" }).notice).toBe("已合并远端并推送");
    expect(pushOutcome({ ok: true, status: "conflict" })).toEqual({ notice: "推送暂停：存在合并冲突", conflicts: [] });
    expect(pushOutcome({ ok: true, status: "merge_pending" })).toEqual({ notice: "合并待提交", mergePending: true });
    expect(pushOutcome({ ok: true, status: "whatever" }).notice).toBe("已推送");
  });

  it("a conflict without paths asks the agent to look with git status", () => {
    const text = conflictDispatchText({ root: "/r/app", primary: true, summary: summary({}) }, []);
    const lines = text.split("\n");
    expect(lines[0]).toBe("仓库 /r/app 推送时与远端产生合并冲突，需要你解决冲突并完成推送。");
    expect(lines[2]).toBe("-（用 git status 查看 unmerged 文件）");
    expect(lines).toHaveLength(9);
  });
});

describe("commit reminder", () => {
  const base = { dirty: 1, ahead: 0 };
  it("tells commits from pushes and stays quiet otherwise", () => {
    expect(reminderAfterTurn(base, summary({ ahead: 1, changes: [change("M")] }), true)).toEqual({ kind: "push-only", dirty: 1, ahead: 1 });
    expect(reminderAfterTurn(base, summary({ changes: [change("M"), change("A")] }), true)?.kind).toBe("commit-push");
    expect(reminderAfterTurn(base, summary({ changes: [change("M")] }), true)).toBeNull();
    expect(reminderAfterTurn(base, summary({ changes: [change("M"), change("A")] }), false)).toBeNull();
    expect(reminderAfterTurn(null, summary({ changes: [change("M"), change("A")] }), true)).toBeNull();
    expect(reminderText({ kind: "push-only", dirty: 0, ahead: 2 })).toBe("有 2 个提交未推送 · 让 AI 推送");
  });

  it("dispatch text lists what is left", () => {
    expect(commitDispatchText(summary({ ahead: 2, changes: [change("M")] }))).toBe(
      "请检查当前工作区的改动（1 个文件未提交、2 个提交未推送），按仓库提交规范帮我提交并推送。",
    );
    expect(commitDispatchText(summary({}))).toBe("请检查当前工作区的改动（工作区当前没有可见改动），按仓库提交规范帮我提交并推送。");
  });
});
