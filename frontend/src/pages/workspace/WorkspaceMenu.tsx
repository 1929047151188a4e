// The workspace menu of the header: the default and earlier workspaces, the
// remote repositories, the folder chooser and adding a remote repository.

import { Check, ChevronDown, Copy, FolderOpen, Globe, Plus } from "lucide-solid";
import { createSignal, For, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText, isCancelled } from "../../bridge/errors";
import { remoteOpenFailureText } from "./remote";
import { type BootstrapState, type Json, pathKey } from "../../bridge/state";
import { Confirm } from "./Confirm";
import { layer, moveInList } from "../../app/layer";
import { lastPathElement } from "./captures";
import "./workspace.css";
import { t } from "../../i18n/translate";

export const workspaceLabel = (ws: Json | undefined) => (ws ? ws.name || lastPathElement(ws.path) || ws.path : "");
export const remoteLabel = (r: Json) => (r.owner && r.repo ? `${r.owner}/${r.repo}` : r.name || r.path || "");

// The folder the chooser answered: its record ({paths, cancelled}), or a bare list or
// path; empty when the user cancelled or chose nothing.
export function chosenFolder(reply: unknown): string {
  const r = reply && typeof reply === "object" && !Array.isArray(reply) ? (reply as Json) : null;
  if (r?.cancelled) return "";
  const paths: unknown = r ? r.paths : reply;
  const first = Array.isArray(paths) ? paths[0] : paths;
  return typeof first === "string" ? first.trim() : "";
}

export function WorkspaceMenu(props: { state: BootstrapState | null; client: Client; onOpened: () => void; showError: (text: string) => void }) {
  const [open, setOpen] = createSignal(false);
  const [adding, setAdding] = createSignal(false);
  const [entry, setEntry] = createSignal("");
  const [copied, setCopied] = createSignal(false);
  const [forget, setForget] = createSignal<Json | null>(null);
  let root: HTMLDivElement | undefined;
  const active = () => props.state?.activeWorkspace ?? "";
  const isActive = (p: string) => pathKey(p ?? "") === pathKey(active());
  const cards = () => (props.state?.workspaces ?? []) as Json[];
  // The default workspace is the one local card that cannot be removed.
  const defaultCard = () => cards().find((w) => w.kind !== "remote" && !w.removable);
  const defaultPath = () => defaultCard()?.path ?? "";
  const others = () => cards().filter((w) => w !== defaultCard());
  const remotes = () => (props.state?.remoteWorkspaces ?? []) as Json[];
  const activeCard = () => cards().find((w) => isActive(w.path));

  const call = async (fn: () => Promise<unknown>, fallback: string) => {
    try {
      await fn();
      // An earlier refusal no longer describes the workspace.
      props.showError("");
      return true;
    } catch (err) {
      if (!isCancelled(err)) props.showError(errorText(err) || fallback);
      return false;
    }
  };
  const select = (path: string) => {
    setOpen(false);
    void call(() => props.client.selectWorkspace(path), "切换工作区失败");
  };
  const choose = async () => {
    setOpen(false);
    try {
      const folder = chosenFolder(await props.client.openWorkspaceDialog());
      if (!folder) return;
      await props.client.selectWorkspace(folder);
      props.onOpened();
    } catch (err) {
      if (!isCancelled(err)) props.showError(errorText(err) || "打开工作区失败");
    }
  };
  const openRemote = async (key: string) => {
    const k = key.trim();
    if (!k) {
      props.showError("请输入远程仓库（owner/repo、完整 URL 或本地路径）");
      return;
    }
    setOpen(false);
    try {
      await props.client.openRemoteWorkspace(k);
      setEntry("");
      setAdding(false);
      props.onOpened();
    } catch (err) {
      props.showError(remoteOpenFailureText(err));
      void props.client.loadBootstrap?.().catch(() => {});
    }
  };
  const doForget = async (r: Json) => {
    setForget(null);
    try {
      await props.client.forgetRemoteWorkspace(r.id || r.path);
    } catch (err) {
      props.showError(`忘记远程仓库失败：${errorText(err)}`);
    }
  };
  const copyPath = async () => {
    if (!(await call(() => props.client.writeClipboardText(active()), "复制失败"))) return;
    setCopied(true);
    setTimeout(() => {
      setCopied(false);
      setOpen(false);
    }, 1200);
  };

  return (
    <div class="ws-menu" ref={root}>
      <button type="button" class="ws-menu__trigger" aria-expanded={open()} onClick={() => setOpen(!open())}>
        <FolderOpen size={13} />
        <span class="ws-menu__name" translate={workspaceLabel(activeCard()) || lastPathElement(active()) ? "no" : undefined}>
          {workspaceLabel(activeCard()) || lastPathElement(active()) || "默认工作区"}
        </span>
        <Show when={props.state?.gitBranch}>
          <span class="ws-menu__branch" translate="no">
            {props.state?.gitBranch}
          </span>
        </Show>
        <ChevronDown size={12} />
      </button>
      <Show when={open()}>
        <div class="ws-menu__panel" role="menu" ref={(el) => layer(el, { close: () => setOpen(false), inside: (t) => !!root?.contains(t) })} onKeyDown={(e) => moveInList(e, e.currentTarget)}>
          <div class="ws-menu__row">
            <button type="button" class="ws-menu__item" onClick={() => select(defaultPath())}>
              默认工作区
              <Show when={isActive(defaultPath())}>
                <span class="ws-tag">当前</span>
              </Show>
            </button>
          </div>
          <h4>{t("历史工作区（{n}）", { n: others().length })}</h4>
          <For each={others()}>
            {(w) => (
              <div class="ws-menu__row">
                <button type="button" class="ws-menu__item" data-tip={w.path} onClick={() => select(w.path)}>
                  <span translate="no">{workspaceLabel(w)}</span>
                  <Show when={isActive(w.path)}>
                    <span class="ws-tag">当前</span>
                  </Show>
                </button>
                <Show when={w.removable}>
                  <button
                    type="button"
                    class="ws-menu__icon"
                    aria-label={`移除 ${workspaceLabel(w)}`}
                    data-tip={`移除 ${workspaceLabel(w)}`}
                    onClick={() => void call(() => props.client.removeWorkspace(w.path), "移除工作区失败")}
                  >
                    移除
                  </button>
                </Show>
              </div>
            )}
          </For>
          <h4>{t("远程仓库（{n}）", { n: remotes().length })}</h4>
          <For each={remotes()}>
            {(r) => (
              <div class="ws-menu__row">
                <button type="button" class="ws-menu__item" onClick={() => void openRemote(r.id || r.path)}>
                  <Globe size={12} /> <span translate="no">{remoteLabel(r)}</span>
                  <Show when={r.active}>
                    <span class="ws-tag">当前</span>
                  </Show>
                </button>
                <button type="button" class="ws-menu__icon" onClick={() => setForget(r)}>
                  忘记
                </button>
              </div>
            )}
          </For>
          <div class="ws-menu__actions">
            <button type="button" data-action="choose-folder" onClick={() => void choose()}>
              <FolderOpen size={12} /> 选择工作区目录…
            </button>
            <button type="button" onClick={() => setAdding(!adding())}>
              <Plus size={12} /> {adding() ? "收起添加远程仓库" : "添加远程仓库…"}
            </button>
            <button type="button" disabled={!active()} onClick={() => void copyPath()}>
              {copied() ? <Check size={12} /> : <Copy size={12} />} {copied() ? "已复制" : "复制工作区路径"}
            </button>
          </div>
          <Show when={adding()}>
            <form
              class="ws-menu__form"
              onSubmit={(e) => {
                e.preventDefault();
                void openRemote(entry());
              }}
            >
              <input placeholder="owner/repo、完整 URL 或本地路径" value={entry()} onInput={(e) => setEntry(e.currentTarget.value)} />
              <button type="submit">打开</button>
            </form>
          </Show>
        </div>
      </Show>
      <Show when={forget()}>
        {(r) => (
          <Confirm
            title="忘记远程仓库"
            message={`确认删除「${(r().owner && r().repo ? `${r().owner}/${r().repo}` : "") || r().id || r().path}」的本地克隆吗？忘记后可随时按仓库名重新添加。`}
            confirm="删除克隆"
            onConfirm={() => void doForget(r())}
            onCancel={() => setForget(null)}
          />
        )}
      </Show>
    </div>
  );
}
