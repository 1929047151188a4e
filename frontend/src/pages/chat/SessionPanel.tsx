// The workspace switcher and the session list of the active workspace.
import { createSignal, For, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import { type BootstrapState, type Json, pathKey } from "../../bridge/state";
import { callClient } from "./call";
import { activeWorkspacePath, cleanTitle, sessionWorkspace, workspaceSessions } from "./sessions";

export interface SessionPanelProps {
  state: BootstrapState | null;
  client: Client;
  viewed: string;
  onSelect: (id: string) => void;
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

  const rename = (s: Json, raw: string) => {
    const title = cleanTitle(raw);
    setRenaming("");
    if (!title || title === s.title) return;
    quiet(run("renameSession", s.id, title));
  };
  const select = (s: Json) => {
    props.onSelect(s.id);
    quiet(run("selectSession", s.id));
  };

  return (
    <div class="session-panel">
      <div class="session-panel__workspace">
        <select
          aria-label="切换工作区"
          value={workspace()}
          disabled={busy() || (props.state?.workspaces.length ?? 0) === 0}
          onChange={(e) => quiet(run("selectWorkspace", e.currentTarget.value))}
        >
          <For each={props.state?.workspaces ?? []} fallback={<option value="">暂无工作区</option>}>
            {(ws: Json) => (
              <option value={ws.path} selected={pathKey(ws.path ?? "") === pathKey(workspace())}>
                {ws.name || ws.path}
              </option>
            )}
          </For>
        </select>
        <button type="button" class="session-panel__new" disabled={busy()} onClick={() => quiet(run("createSession", workspace()))}>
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
            <li class="session" classList={{ active: s.id === props.viewed }} data-session-id={s.id}>
              <Show
                when={renaming() === s.id}
                fallback={
                  <button type="button" class="session__open" onClick={() => select(s)}>
                    <span class="session__title">{s.title || "新对话"}</span>
                    <Show when={s.preview}>
                      <span class="session__preview muted">{s.preview}</span>
                    </Show>
                    <Show when={s.running}>
                      <span class="badge badge--success">运行中</span>
                    </Show>
                    <Show when={(s.pendingPrompts ?? 0) > 0 || s.needsAttention}>
                      <span class="badge badge--warning">待处理</span>
                    </Show>
                  </button>
                }
              >
                <input
                  class="session__rename"
                  aria-label="重命名"
                  value={s.title ?? ""}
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
                <span class="session__confirm" role="group">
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
                  <button type="button" onClick={() => setConfirmDelete("")}>
                    取消
                  </button>
                </span>
              </Show>
            </li>
          )}
        </For>
      </ul>
    </div>
  );
}
