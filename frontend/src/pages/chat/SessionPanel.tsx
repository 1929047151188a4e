// The workspace switcher and the session list of the active workspace. In the
// collapsed sidebar it is a rail: one initial per session, names in tooltips.
import { Archive } from "lucide-solid";
import { createEffect, createSignal, For, on, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText, isRawRPCError, withoutRawRPCError } from "../../bridge/errors";
import { type BootstrapState, type Json, normalizeBootstrap, pathKey } from "../../bridge/state";
import { layer } from "../../app/layer";
import { callClient } from "./call";
import { WorkspaceGroups } from "../workspace/WorkspaceGroups";
import { isStatusText, t } from "../../i18n/translate";
import { activeWorkspacePath, cleanTitle, hasOwnTitle, initial, sessionWorkspace, UNTITLED, workspaceSessions } from "./sessions";

export interface SessionPanelProps {
  state: BootstrapState | null;
  client: Client;
  viewed: string;
  onSelect: (id: string) => void;
  // Opens the archived chats, where they can be restored.
  onOpenArchived?: () => void;
  collapsed?: boolean;
}

export function SessionPanel(props: SessionPanelProps) {
  const [error, setError] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [renaming, setRenaming] = createSignal("");
  const [confirmDelete, setConfirmDelete] = createSignal("");
  const workspace = () => activeWorkspacePath(props.state);
  const sessions = () => workspaceSessions(props.state, workspace());

  const run = async (method: string, ...args: unknown[]) => {
    setBusy(true);
    setError("");
    try {
      return await callClient(props.client, method, ...args);
    } catch (err) {
      setError(errorText(err));
      throw err;
    } finally {
      setBusy(false);
    }
  };
  const quiet = (p: Promise<unknown>) => void p.catch(() => {});
  const activeCard = () => (props.state?.workspaces ?? []).find((w: Json) => pathKey(w.path ?? "") === pathKey(workspace()));
  // Failures name the action; a failed switch reloads the state it left behind.
  const workspaceAction = async (method: string, failure: string, path: string) => {
    try {
      await run(method, path);
    } catch (err) {
      setError(`${failure}：${errorText(err)}`);
      if (method === "selectWorkspace") void props.client.loadBootstrap?.().catch(() => {});
    }
  };
  const removeActive = () => {
    const card = activeCard();
    if (card) void workspaceAction("removeWorkspace", "移除工作区失败", card.path);
  };
  // A complaint belongs to the workspace and conversation it was made in.
  createEffect(on([workspace, () => props.viewed], () => setError(""), { defer: true }));

  const rename = (s: Json, raw: string) => {
    const title = cleanTitle(raw);
    setRenaming("");
    if (!title || title === s.title || (!hasOwnTitle(s) && title === t(UNTITLED))) return;
    quiet(run("renameSession", s.id, title));
  };
  const select = (s: Json) => {
    props.onSelect(s.id);
    quiet(run("selectSession", sessionWorkspace(s) || workspace(), s.id));
  };
  // The new session is the reply's current one; the view follows it there.
  const create = async () => {
    const reply = await run("createSession", workspace());
    const id = normalizeBootstrap(reply)?.currentSessionId;
    if (id) props.onSelect(id);
  };
  // A placeholder title is written in Chinese for the page translator; `shownTitle` is what
  // the page shows, for the initial and the rename box.
  const title = (s: Json) => (hasOwnTitle(s) ? s.title : UNTITLED);
  const shownTitle = (s: Json) => (hasOwnTitle(s) ? s.title : t(UNTITLED));

  const rail = (
    <div class="session-panel session-panel--rail">
      <button type="button" class="session-panel__new" aria-label="新对话" data-tip="新对话" disabled={busy()} onClick={() => quiet(create())}>
        +
      </button>
      <ul class="session-list">
        <For each={sessions()}>
          {(s: Json) => (
            <li class="session" classList={{ active: s.id === props.viewed }} data-session-id={s.id}>
              <button type="button" class="session__open" aria-label={title(s)} data-tip={title(s)} translate={hasOwnTitle(s) ? "no" : undefined} onClick={() => select(s)}>
                {initial(shownTitle(s))}
                <Show when={s.running}>
                  <span class="session__dot" aria-label="运行中" />
                </Show>
              </button>
            </li>
          )}
        </For>
      </ul>
      <button type="button" class="session-panel__archived" aria-label="已归档" data-tip="已归档" onClick={() => props.onOpenArchived?.()}>
        <Archive size={13} />
      </button>
      <Show when={error()}>
        <p class="error-text" role="alert" aria-label={error()} data-tip={error()}>
          !
        </p>
      </Show>
    </div>
  );

  return (
    <Show when={!props.collapsed} fallback={rail}>
    <div class="session-panel">
      <div class="session-panel__workspace">
        <select
          aria-label="切换工作区"
          value={workspace()}
          disabled={busy() || (props.state?.workspaces.length ?? 0) === 0}
          onChange={(e) => void workspaceAction("selectWorkspace", "切换工作区失败", e.currentTarget.value)}
        >
          <For each={props.state?.workspaces ?? []} fallback={<option value="">暂无工作区</option>}>
            {(ws: Json) => (
              <option value={ws.path} selected={pathKey(ws.path ?? "") === pathKey(workspace())} translate="no">
                {ws.name || ws.path}
              </option>
            )}
          </For>
        </select>
        <Show when={activeCard() && !activeCard()!.trusted}>
          <button type="button" class="session-panel__trust" disabled={busy()} data-tip="信任此工作区" onClick={() => void workspaceAction("trustWorkspace", "信任工作区失败", workspace())}>
            信任
          </button>
        </Show>
        {/* The default workspace cannot be removed, so it is not offered. */}
        <Show when={activeCard()?.removable}>
          <button type="button" class="session-panel__remove" disabled={busy()} aria-label="移除工作区" data-tip="移除工作区" onClick={removeActive}>
            移除
          </button>
        </Show>
        <button type="button" class="session-panel__new" disabled={busy()} onClick={() => quiet(create())}>
          新对话
        </button>
      </div>
      <Show when={error()}>
        <p class="error-text" role="alert">
          {error()}
        </p>
      </Show>
      <ul class="session-list">
        <For each={sessions()} fallback={<li class="muted">暂无对话</li>}>
          {(s: Json) => (
            <li class="session" classList={{ active: s.id === props.viewed }} data-session-id={s.id} data-focus-scope>
              <Show
                when={renaming() === s.id}
                fallback={
                  <button type="button" class="session__open" onClick={() => select(s)}>
                    <span class="session__head">
                      <span class="session__title" translate={hasOwnTitle(s) ? "no" : undefined}>
                        {title(s)}
                      </span>
                      <Show when={s.running}>
                        <span class="badge badge--success">运行中</span>
                      </Show>
                      <Show
                        when={(s.pendingPrompts ?? 0) > 0}
                        fallback={
                          <Show when={s.needsAttention && !s.running}>
                            <span class="badge badge--warning">需查看</span>
                          </Show>
                        }
                      >
                        <span class="badge badge--warning">待处理</span>
                      </Show>
                    </span>
                    <Show when={s.preview}>
                      <span class="session__preview muted" translate={isRawRPCError(s.preview) || isStatusText(s.preview) ? undefined : "no"}>
                        {withoutRawRPCError(s.preview)}
                      </span>
                    </Show>
                  </button>
                }
              >
                <input
                  class="session__rename"
                  aria-label="重命名"
                  value={shownTitle(s)}
                  ref={(el) => queueMicrotask(() => el.select())}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") rename(s, e.currentTarget.value);
                    else if (e.key === "Escape") setRenaming("");
                  }}
                  onBlur={(e) => renaming() === s.id && rename(s, e.currentTarget.value)}
                />
              </Show>
              <Show
                when={confirmDelete() === s.id}
                fallback={
                  <span class="session__actions">
                    <button type="button" data-action="rename" disabled={busy()} onClick={() => setRenaming(s.id)}>
                      重命名
                    </button>
                    <button type="button" data-action="archive" disabled={busy() || s.running} onClick={() => quiet(run("archiveSession", s.id, true))}>
                      归档
                    </button>
                    <button type="button" data-action="delete" disabled={busy() || s.running} onClick={() => setConfirmDelete(s.id)}>
                      删除
                    </button>
                  </span>
                }
              >
                <span
                  class="session__confirm"
                  role="group"
                  aria-label="删除这个对话？"
                  ref={(el) => layer(el, { close: () => setConfirmDelete(""), initial: "[data-action=cancel-delete]" })}
                >
                  <span>删除这个对话？</span>
                  <button
                    type="button"
                    data-action="confirm-delete"
                    disabled={busy()}
                    onClick={() => {
                      setConfirmDelete("");
                      quiet(run("deleteSession", sessionWorkspace(s) || workspace(), s.id));
                    }}
                  >
                    删除
                  </button>
                  <button type="button" data-action="cancel-delete" onClick={() => setConfirmDelete("")}>
                    取消
                  </button>
                </span>
              </Show>
            </li>
          )}
        </For>
      </ul>
      <button type="button" class="session-panel__archived" onClick={() => props.onOpenArchived?.()}>
        <Archive size={13} />
        已归档
      </button>
      <WorkspaceGroups state={props.state} client={props.client} onError={setError} onOpen={props.onSelect} />
    </div>
    </Show>
  );
}
