// The worktree section of the settings page: the snapshot's worktrees, creating
// one under the active workspace and removing one.

import { GitFork, Plus } from "lucide-solid";
import { createSignal, For, Show } from "solid-js";
import { errorText } from "../../bridge/errors";
import type { Json } from "../../bridge/state";
import type { SettingsContext } from "../settings/sections";
import { Confirm } from "./Confirm";
import "./workspace.css";
import { t } from "../../i18n/translate";

interface Removal {
  path: string;
  force: boolean;
}

export function WorktreeSection(props: { ctx: SettingsContext }) {
  const [name, setName] = createSignal("");
  const [busy, setBusy] = createSignal("");
  const [result, setResult] = createSignal<{ text: string; error: boolean } | null>(null);
  const [asking, setAsking] = createSignal<Removal | null>(null);
  const list = () => (props.ctx.state?.worktrees ?? []) as Json[];
  const active = () => props.ctx.state?.activeWorkspace ?? "";

  const run = async (progress: string, fn: () => Promise<unknown>, done: string, fallback: string) => {
    setBusy(progress);
    setResult(null);
    try {
      await fn();
      setResult({ text: done, error: false });
      return true;
    } catch (err) {
      setResult({ text: errorText(err) || fallback, error: true });
      return false;
    } finally {
      setBusy("");
    }
  };
  const create = async () => {
    const n = name().trim();
    if (!active()) {
      setResult({ text: "当前没有活动工作区，无法创建工作树。", error: true });
      return;
    }
    if (!n) return;
    if (await run(`正在创建工作树「${n}」…`, () => props.ctx.client.createWorktree(n), `已创建工作树「${n}」`, "创建工作树失败"))
      setName("");
  };
  const remove = (r: Removal) => {
    setAsking(null);
    void run(
      r.force ? `正在强制移除工作树「${r.path}」…` : `正在移除工作树「${r.path}」…`,
      () => props.ctx.client.removeWorktree(r.path, r.force),
      `已移除工作树「${r.path}」`,
      r.force ? "强制移除工作树失败" : "移除工作树失败",
    );
  };

  return (
    <section class="worktree-section" data-section="worktree">
      <h3>
        <GitFork size={14} /> {t("工作树（{n}）", { n: list().length })}
      </h3>
      <form
        class="worktree-create"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <input
          aria-label="工作树名称"
          placeholder="新工作树的名称"
          disabled={!active() || !!busy()}
          value={name()}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <button type="submit" disabled={!!busy() || !name().trim()}>
          <Plus size={12} /> 新建工作树
        </button>
      </form>
      <p class="muted">填写工作树名称，会在当前工作区的 .kyn/worktrees 下创建。</p>
      <Show when={busy()}>
        <p class="muted" role="status">{busy()}</p>
      </Show>
      <Show when={result()}>
        {(r) => (
          <p classList={{ "error-text": r().error, "git-notice": !r().error }} role={r().error ? "alert" : "status"}>
            {r().text}
          </p>
        )}
      </Show>
      <Show when={list().length > 0} fallback={<p class="muted">暂无工作树。新建一个工作树，即可在独立目录里并行推进另一条分支。</p>}>
        <ul class="worktree-list">
          <For each={list()}>
            {(w) => (
              <li class="worktree-row" data-path={w.path}>
                <div class="worktree-row__main">
                  <strong translate="no">{w.name}</strong>
                  <Show when={w.active}>
                    <span class="ws-tag">当前</span>
                  </Show>
                  <Show when={!w.active && !w.removable}>
                    <span class="ws-tag">主工作树</span>
                  </Show>
                  <span class="muted worktree-row__line">
                    <span translate="no">{w.path}</span> · <span>分支</span>{" "}
                    <span translate={w.branch ? "no" : undefined}>{w.branch || "无分支"}</span> · HEAD{" "}
                    <span translate={w.head ? "no" : undefined}>{w.head || "未知"}</span>
                  </span>
                </div>
                <Show when={w.removable}>
                  <button type="button" data-tip="移除该工作树目录" disabled={w.active || !!busy()} onClick={() => setAsking({ path: w.path, force: false })}>
                    移除
                  </button>
                  <button
                    type="button"
                    class="danger"
                    data-tip="忽略未提交改动，强制移除该工作树"
                    disabled={w.active || !!busy()}
                    onClick={() => setAsking({ path: w.path, force: true })}
                  >
                    强制移除
                  </button>
                </Show>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <Show when={asking()}>
        {(r) => (
          <Confirm
            title={r().force ? "强制移除工作树" : "移除工作树"}
            message={`${r().force ? "确认强制移除工作树「" : "确认移除工作树「"}${r().path}」吗？`}
            confirm={r().force ? "强制移除" : "移除"}
            onConfirm={() => remove(r())}
            onCancel={() => setAsking(null)}
          />
        )}
      </Show>
    </section>
  );
}
