// The git badge of the header, the repository menu beside the composer with its
// conflict panel, and the commit reminder above the composer.

import { GitBranch, GitCommitHorizontal, RefreshCw, Upload, X } from "lucide-solid";
import { createEffect, createSignal, For, on, onCleanup, Show } from "solid-js";
import { createStore } from "solid-js/store";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import { t } from "../../i18n/translate";
import { focusables, focusFirst, layer } from "../../app/layer";
import type { WorkspaceGitRepoCard, WorkspaceGitSummary } from "../../bridge/bound";
import type { BootstrapState, Json } from "../../bridge/state";
import {
  badgeTooltip,
  badgeView,
  baselineOf,
  type Baseline,
  changeLabel,
  chipCompact,
  chipLabel,
  cleanSuggestedMessage,
  commitDispatchText,
  conflictDispatchText,
  pushOutcome,
  type Reminder,
  reminderAfterTurn,
  reminderText,
  repoAhead,
  repoBehind,
  repoDirty,
  repoStaged,
  SUMMARY_POLL_MS,
} from "./git";
import "./workspace.css";

const RUNNING_TIP = "会话运行中，暂不可操作";

export function currentSession(state: BootstrapState | null, viewed: string): Json | undefined {
  const id = viewed || state?.currentSessionId;
  return state?.sessions?.find((s: Json) => s.id === id);
}

// Sends a text to the agent in the current session; "" when it went, else the reason.
export async function dispatchToAgent(client: Client, state: BootstrapState | null, viewed: string, raw: string): Promise<string> {
  const text = (raw ?? "").trim();
  if (!text) return "";
  const session = viewed || state?.currentSessionId || "";
  const s = currentSession(state, viewed);
  const workspace = s?.workspacePath || state?.activeWorkspace || "";
  if (!session || !workspace) return "当前没有可用的会话，无法派发提交请求";
  if (s?.running) return "";
  try {
    await client.sendChat(session, workspace, text, [], state?.reasoningLevel ?? "");
    return "";
  } catch (err) {
    return `派发提交请求失败：${errorText(err)}`;
  }
}

// The active workspace's summary, reloaded on a workspace change and every 30 seconds.
// `filesChanged` is for changes made outside git's own actions and turns (a rollback
// restored files): the summary reloads and `revision` tells the other git views.
export function createGitSummary(client: Client, workspace: () => string) {
  const [summary, setSummary] = createSignal<WorkspaceGitSummary | null>(null);
  const [revision, setRevision] = createSignal(0);
  let seq = 0;
  const load = async (): Promise<WorkspaceGitSummary | null> => {
    const ws = workspace();
    const mine = ++seq;
    if (!ws) {
      setSummary(null);
      return null;
    }
    try {
      const s = await client.getWorkspaceGitSummary(ws);
      const ok = s && s.ok ? s : null;
      if (mine === seq) setSummary(ok);
      return ok;
    } catch {
      if (mine === seq) setSummary(null);
      return null;
    }
  };
  createEffect(on(workspace, () => void load()));
  const timer = setInterval(() => void load(), SUMMARY_POLL_MS);
  onCleanup(() => clearInterval(timer));
  const filesChanged = () => {
    setRevision((n) => n + 1);
    void load();
  };
  return { summary, load, revision, filesChanged };
}

export function GitBadge(props: { summary: WorkspaceGitSummary | null; onReload: () => void; onDispatch: () => void }) {
  const [open, setOpen] = createSignal(false);
  const view = () => badgeView(props.summary);
  createEffect(() => !view().visible && setOpen(false));
  let root: HTMLDivElement | undefined;
  const changes = () => props.summary?.changes ?? [];
  return (
    <Show when={view().visible}>
      <div class="git-badge" ref={root}>
        <button type="button" class="git-badge__chip" data-tip={badgeTooltip(view())} aria-expanded={open()} onClick={() => setOpen(!open())}>
          <GitBranch size={13} />
          <Show when={view().dirtyCount > 0}>
            <span data-count="dirty">{view().dirtyCount}</span>
          </Show>
          <Show when={view().ahead > 0}>
            <span data-count="ahead">↑{view().ahead}</span>
          </Show>
          <Show when={view().behind > 0}>
            <span data-count="behind">↓{view().behind}</span>
          </Show>
        </button>
        <Show when={open()}>
          <div class="git-card" role="dialog" aria-label="Git 状态" ref={(el) => layer(el, { close: () => setOpen(false), inside: (t) => !!root?.contains(t) })}>
            <div class="git-card__head">
              <span translate="no">{view().branch || "HEAD"}</span>
              {"…"}
              <span translate={view().upstream ? "no" : undefined}>{view().upstream || "（无上游分支）"}</span>
            </div>
            <Show when={view().ahead > 0}>
              <p>{t("{n} 个提交未推送", { n: view().ahead })}</p>
            </Show>
            <Show when={view().behind > 0}>
              <p>{t("落后远端 {n} 个提交", { n: view().behind })}</p>
            </Show>
            <Show when={view().dirtyCount > 0} fallback={<p class="muted">工作区没有未提交的改动。</p>}>
              <p>{t("{n} 个文件未提交", { n: view().dirtyCount })}</p>
              <ul class="git-card__files">
                <For each={changes().slice(0, 8)}>
                  {(c) => (
                    <li>
                      <span class="git-state">{changeLabel(c.state)}</span>
                      <span class="git-path" translate="no">
                        {c.path}
                      </span>
                    </li>
                  )}
                </For>
              </ul>
              <Show when={changes().length > 8}>
                <p class="muted">{`…等 ${changes().length} 个文件`}</p>
              </Show>
            </Show>
            <div class="git-card__actions">
              <button type="button" onClick={() => { setOpen(false); props.onDispatch(); }}>
                让 AI 处理
              </button>
              <button type="button" onClick={props.onReload}>
                <RefreshCw size={12} /> 刷新
              </button>
            </div>
          </div>
        </Show>
      </div>
    </Show>
  );
}

type Busy = "" | "stage" | "unstage" | "suggest" | "commit" | "push" | "abort";
interface CardState {
  busy: Busy;
  error: string;
  notice: string;
  conflicts: string[] | null;
  mergePending: boolean;
  messageDraft: string | null;
}
const BUSY_TEXT: Record<string, string> = {
  stage: "暂存", unstage: "取消暂存", suggest: "生成提交信息", commit: "提交", push: "推送", abort: "放弃合并",
};

export function GitMenu(props: {
  client: Client;
  workspace: string;
  running: boolean;
  commitMarker: boolean;
  onDispatch: (text: string) => void;
  // After an action, so the header's badge follows.
  onChanged?: () => void;
  // Changes when files changed outside the menu's actions.
  revision?: number;
}) {
  const [repos, setRepos] = createSignal<WorkspaceGitRepoCard[] | null>(null);
  const [loading, setLoading] = createSignal(false);
  const [failed, setFailed] = createSignal(false);
  const [open, setOpen] = createSignal(false);
  const [cards, setCards] = createStore<Record<string, CardState>>({});
  let seq = 0;
  const load = async () => {
    if (!props.workspace) return;
    const mine = ++seq;
    setLoading(true);
    try {
      const r = await props.client.getWorkspaceGitRepos(props.workspace);
      if (mine !== seq) return;
      if (r?.ok) {
        setRepos(r.repos ?? []);
        setFailed(false);
      } else {
        setFailed(true);
        setOpen(false);
      }
    } catch {
      if (mine === seq) {
        setFailed(true);
        setOpen(false);
      }
    } finally {
      if (mine === seq) setLoading(false);
    }
  };
  createEffect(on(() => props.workspace, () => void load()));
  createEffect(on(() => props.running, (now, before) => before && !now && void load(), { defer: true }));
  createEffect(on(() => props.revision, () => void load(), { defer: true }));

  const card = (root: string): CardState =>
    cards[root] ?? { busy: "", error: "", notice: "", conflicts: null, mergePending: false, messageDraft: null };
  const patch = (root: string, p: Partial<CardState>) => setCards(root, { ...card(root), ...p });

  let panel: HTMLDivElement | undefined;
  // The keyboard goes on to the step that follows (after staging the commit, after the
  // message the commit button), never to the page for a button that went away.
  const act = async (repo: WorkspaceGitRepoCard, busy: Busy, fn: () => Promise<Partial<CardState> | void>, next: string[] = []) => {
    if (props.running || card(repo.root).busy) return;
    const had = !!panel?.contains(document.activeElement);
    patch(repo.root, { busy, error: "", notice: "" });
    try {
      const result = await fn();
      patch(repo.root, { busy: "", ...(result ?? {}) });
    } catch (err) {
      patch(repo.root, { busy: "", error: errorText(err) });
    }
    props.onChanged?.();
    await load();
    const section = [...(panel?.querySelectorAll<HTMLElement>("section.git-repo") ?? [])].find((el) => el.dataset.repo === repo.root);
    if (had && section && !section.contains(document.activeElement))
      focusFirst(...next.map((n) => section.querySelector(n)), ...focusables(section));
  };
  const recordOr = (rec: Json, fallback: string) => {
    if (!rec?.ok) throw new Error(rec?.error || fallback);
    return rec;
  };
  const stage = (r: WorkspaceGitRepoCard, unstage: boolean) =>
    act(r, unstage ? "unstage" : "stage", async () => {
      recordOr(await props.client.gitStage(r.root, [], true, unstage), unstage ? "取消暂存失败" : "暂存失败");
      return { notice: unstage ? "已取消全部暂存" : "已暂存全部变更" };
    }, ['[data-action="suggest"]', '[data-action="stage"]']);
  const suggest = (r: WorkspaceGitRepoCard) =>
    act(r, "suggest", async () => {
      const rec = recordOr(await props.client.suggestGitCommitMessage(r.root), "未能生成提交信息");
      return { messageDraft: cleanSuggestedMessage(rec.message ?? "", props.commitMarker) };
    }, [".git-draft textarea"]);
  const commit = (r: WorkspaceGitRepoCard) =>
    act(r, "commit", async () => {
      const rec = recordOr(await props.client.gitCommit(r.root, card(r.root).messageDraft ?? ""), "提交失败");
      return { notice: `已提交 ${String(rec.hash ?? "").slice(0, 7)}`.trim(), messageDraft: null, mergePending: false };
    }, ['[data-action="push"]', ".git-draft textarea"]);
  const push = (r: WorkspaceGitRepoCard) =>
    act(r, "push", async () => {
      const out = pushOutcome(await props.client.gitPush(r.root));
      if (out.error) throw new Error(out.error);
      const next: Partial<CardState> = { notice: out.notice ?? "" };
      if (out.conflicts !== undefined) next.conflicts = out.conflicts;
      if (out.mergePending !== undefined) next.mergePending = out.mergePending;
      return next;
    });
  const abort = (r: WorkspaceGitRepoCard) =>
    act(r, "abort", async () => {
      recordOr(await props.client.gitAbortMerge(r.root), "放弃合并失败");
      return { notice: "已放弃合并，回到合并前状态", conflicts: null, mergePending: false };
    });
  const aiResolve = (r: WorkspaceGitRepoCard) => {
    const conflicts = card(r.root).conflicts ?? [];
    patch(r.root, { conflicts: null });
    setOpen(false);
    props.onDispatch(conflictDispatchText(r, conflicts));
  };

  let anchor!: HTMLDivElement;
  const list = () => repos() ?? [];
  const tip = () => t("Git 仓库状态与提交推送：{label}", { label: chipLabel(list()) });
  return (
    <Show when={!failed() && repos() !== null}>
      <div class="git-menu" ref={anchor}>
        <button
          type="button"
          class="git-menu__chip"
          data-tip={tip()}
          disabled={!props.workspace}
          aria-expanded={open()}
          onClick={() => {
            if (!open()) void load();
            setOpen(!open());
          }}
        >
          <GitBranch size={13} />
          <span class="git-menu__label">{chipLabel(list())}</span>
          <span class="git-menu__compact">{chipCompact(list())}</span>
        </button>
        <Show when={open()}>
          <div
            class="git-menu__panel"
            role="menu"
            ref={(el) => {
              panel = el;
              layer(el, { close: () => setOpen(false), inside: (t) => anchor.contains(t) });
            }}
          >
            <Show when={props.running}>
              <p class="git-menu__locked">会话运行中，git 操作暂不可用；运行结束后自动解锁。</p>
            </Show>
            <Show when={list().length > 0} fallback={<p class="muted">{loading() ? "正在读取仓库状态…" : "当前工作区没有 Git 仓库"}</p>}>
              <For each={list()}>
                {(r) => {
                  const st = () => card(r.root);
                  const dirty = () => repoDirty(r);
                  const staged = () => repoStaged(r);
                  const ahead = () => repoAhead(r);
                  const disabled = () => props.running || !!st().busy;
                  const dtip = () => (props.running ? RUNNING_TIP : undefined);
                  return (
                    <section class="git-repo" data-repo={r.root}>
                      <header class="git-repo__head">
                        <strong translate="no">{r.name || r.root}</strong>
                        <span class="muted" translate="no">
                          {r.summary?.branch}
                        </span>
                        <span class="git-repo__counts">
                          {t("{dirty} 改动 · {staged} 已暂存", { dirty: dirty(), staged: staged() })}
                          {` · ↑${ahead()} ↓${repoBehind(r)}`}
                        </span>
                      </header>
                      <Show when={st().busy}>
                        <p class="muted">{t("正在执行 {action} …", { action: t(BUSY_TEXT[st().busy]) })}</p>
                      </Show>
                      <Show when={!st().busy && dirty() === 0 && ahead() === 0}>
                        <p class="muted">工作区干净</p>
                      </Show>
                      <div class="git-repo__actions">
                        <Show when={dirty() > 0}>
                          <button type="button" data-action="stage" disabled={disabled()} data-tip={dtip()} onClick={() => void stage(r, false)}>
                            暂存全部
                          </button>
                        </Show>
                        <Show when={staged() > 0}>
                          <button type="button" data-action="unstage" disabled={disabled()} data-tip={dtip()} onClick={() => void stage(r, true)}>
                            取消暂存
                          </button>
                        </Show>
                        <Show when={staged() > 0 && st().messageDraft === null && !st().mergePending}>
                          <button type="button" data-action="suggest" disabled={disabled()} data-tip={dtip()} onClick={() => void suggest(r)}>
                            <GitCommitHorizontal size={12} />
                            {st().busy === "suggest" ? "正在生成提交信息…" : t("提交（{n} 已暂存）", { n: staged() })}
                          </button>
                        </Show>
                        <Show when={ahead() > 0 && st().messageDraft === null && !st().conflicts && !st().mergePending}>
                          <button type="button" data-action="push" disabled={disabled()} data-tip={dtip()} onClick={() => void push(r)}>
                            <Upload size={12} />
                            {t("推送 （{n}）", { n: ahead() })}
                          </button>
                        </Show>
                        <Show when={dirty() === 0 && ahead() === 0 && !st().conflicts && !st().mergePending}>
                          <button type="button" data-action="check" disabled={disabled()} data-tip={props.running ? RUNNING_TIP : "与远端同步核对"} onClick={() => void push(r)}>
                            <RefreshCw size={12} /> 核对远端
                          </button>
                        </Show>
                      </div>
                      <Show when={st().messageDraft !== null}>
                        <div class="git-draft">
                          <textarea
                            aria-label="提交信息"
                            value={st().messageDraft ?? ""}
                            onInput={(e) => patch(r.root, { messageDraft: e.currentTarget.value })}
                          />
                          <div class="git-repo__actions">
                            <button type="button" data-action="commit" disabled={disabled() || !(st().messageDraft ?? "").trim()} onClick={() => void commit(r)}>
                              {st().mergePending ? "确认提交并继续" : " 提交"}
                            </button>
                            <button type="button" onClick={() => patch(r.root, { messageDraft: null })}>
                              取消
                            </button>
                          </div>
                        </div>
                      </Show>
                      <Show when={st().conflicts}>
                        {(conflicts) => (
                          <div class="git-conflict" role="alert">
                            <p>{t("推送暂停：远端有新提交且合并冲突（{n} 个文件）", { n: conflicts().length })}</p>
                            <ul>
                              <For each={conflicts()}>{(p) => <li class="git-path" translate="no">{p}</li>}</For>
                            </ul>
                            <div class="git-repo__actions">
                              <button type="button" data-tip="由 AI 解决冲突后自动提交推送" disabled={disabled()} onClick={() => aiResolve(r)}>
                                AI 自动解决
                              </button>
                              <button
                                type="button"
                                data-tip="保留冲突现场，你在编辑器中解决并提交后，回来点「推送」"
                                onClick={() => patch(r.root, { busy: "", error: "", notice: "" })}
                              >
                                手动处理
                              </button>
                              <button type="button" data-tip="放弃合并，回到推送前状态" disabled={disabled()} onClick={() => void abort(r)}>
                                放弃合并
                              </button>
                            </div>
                          </div>
                        )}
                      </Show>
                      <Show when={st().mergePending && st().messageDraft === null}>
                        <div class="git-conflict">
                          <p>冲突已解决，合并待提交</p>
                          <div class="git-repo__actions">
                            <button type="button" data-tip="为合并生成提交信息并提交" disabled={disabled()} onClick={() => void suggest(r)}>
                              生成提交信息
                            </button>
                            <button type="button" disabled={disabled()} onClick={() => void abort(r)}>
                              放弃合并
                            </button>
                          </div>
                        </div>
                      </Show>
                      <Show when={st().notice}>
                        <p class="git-notice" role="status">{st().notice}</p>
                      </Show>
                      <Show when={st().error}>
                        <p class="error-text" role="alert">{st().error}</p>
                      </Show>
                    </section>
                  );
                }}
              </For>
            </Show>
          </div>
        </Show>
      </div>
    </Show>
  );
}

// Shown when a turn left uncommitted or unpushed work behind.
export function CommitReminder(props: {
  sessionId: string;
  running: boolean;
  workspace: string;
  enabled: boolean;
  load: () => Promise<WorkspaceGitSummary | null>;
  summary: () => WorkspaceGitSummary | null;
  onDispatch: (text: string) => void;
}) {
  const [reminder, setReminder] = createSignal<Reminder | null>(null);
  let baseline: Baseline | null = null;
  let last = { session: "", running: false };
  createEffect(
    on([() => props.sessionId, () => props.running], ([session, running]) => {
      const was = last;
      last = { session, running };
      if (session !== was.session || (running && !was.running)) {
        setReminder(null);
        baseline = null;
        if (running)
          void props.load().then((s) => {
            if (props.sessionId === session && props.running && s) baseline = baselineOf(s);
          });
        return;
      }
      if (was.running && !running) {
        void props.load().then((s) => {
          if (props.sessionId !== session || props.running) return;
          setReminder(reminderAfterTurn(baseline, s, props.enabled));
        });
      }
    }),
  );
  createEffect(on(() => props.workspace, () => {
    baseline = null;
    setReminder(null);
  }, { defer: true }));
  return (
    <Show when={reminder()}>
      {(r) => (
        <div class="commit-reminder" role="status">
          <button
            type="button"
            class="commit-reminder__go"
            onClick={() => {
              const s = props.summary();
              if (s?.ok) props.onDispatch(commitDispatchText(s));
              setReminder(null);
            }}
          >
            <GitCommitHorizontal size={13} /> {reminderText(r())}
          </button>
          <button
            type="button"
            aria-label="关闭提醒"
            data-tip="关闭提醒"
            onClick={() => {
              const s = props.summary();
              if (s) baseline = baselineOf(s);
              setReminder(null);
            }}
          >
            <X size={12} />
          </button>
        </div>
      )}
    </Show>
  );
}
