// The sidebar's workspace groups: label, session count, removal and a context
// menu per workspace.

import { Ellipsis, Folder, X } from "lucide-solid";
import { createSignal, For, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import { installedApps, openWith, preferredApp } from "../external/apps";
import { type BootstrapState, type Json, normalizeBootstrap, pathKey } from "../../bridge/state";
import { workspaceLabel } from "./WorkspaceMenu";
import { layer, moveInList } from "../../app/layer";
import { t } from "../../i18n/translate";
import "./workspace.css";

export function archivableCount(state: BootstrapState | null, path: string): number {
  return (state?.sessions ?? []).filter(
    (s: Json) => pathKey(s.workspacePath ?? "") === pathKey(path) && !s.archived && !s.running,
  ).length;
}

export function WorkspaceGroups(props: {
  state: BootstrapState | null;
  client: Client;
  onError: (text: string) => void;
  // Views a session: the one a new chat made here.
  onOpen?: (sessionId: string) => void;
}) {
  const [menu, setMenu] = createSignal<{ ws: Json; x: number; y: number } | null>(null);
  // From the keyboard the menu opens under the group's own button.
  const openFrom = (w: Json, button: HTMLElement) => {
    const r = button.getBoundingClientRect();
    setMenu({ ws: w, x: r.left, y: r.bottom });
  };
  const locals = () => ((props.state?.workspaces ?? []) as Json[]).filter((w) => w.kind !== "remote");
  // In the application a plain click uses (the preview panel's "用外部应用打开" shares it).
  const openExternally = async (path: string) => {
    const app = preferredApp(await installedApps(props.client), String(props.state?.settings?.meta?.defaultOpenApp ?? ""));
    if (!app) throw new Error("未安装外部应用");
    await openWith(props.client, app, path);
  };
  const run = (fn: () => Promise<unknown>) => {
    setMenu(null);
    void fn().catch((err) => props.onError(errorText(err)));
  };
  // The new chat is the reply's current session; the view follows it there.
  const createHere = async (path: string) => {
    const id = normalizeBootstrap(await props.client.createSession(path))?.currentSessionId;
    if (id) props.onOpen?.(id);
  };
  return (
    <div class="ws-groups">
      <For each={locals()}>
        {(w) => (
          <div
            class="ws-group"
            classList={{ active: !!w.active }}
            data-workspace={w.path}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ ws: w, x: e.clientX, y: e.clientY });
            }}
          >
            <Folder size={12} />
            <span class="ws-group__name" data-tip={w.path}>{workspaceLabel(w)}</span>
            <span class="ws-group__count">{w.sessionCount ?? 0}</span>
            <button
              type="button"
              class="ws-group__more"
              aria-haspopup="menu"
              aria-expanded={menu()?.ws.path === w.path}
              aria-label={t("{name} 的更多操作", { name: workspaceLabel(w) })}
              data-tip="更多操作"
              onClick={(e) => (menu()?.ws.path === w.path ? setMenu(null) : openFrom(w, e.currentTarget))}
            >
              <Ellipsis size={12} />
            </button>
            <Show when={w.removable}>
              <button type="button" class="ws-group__remove" aria-label={`移除 ${workspaceLabel(w)}`} onClick={() => run(() => props.client.removeWorkspace(w.path))}>
                <X size={11} />
              </button>
            </Show>
          </div>
        )}
      </For>
      {/* Keyed: each item holds the workspace of its own menu, also once the menu has closed. */}
      <Show when={menu()} keyed>
        {(m) => {
          const count = () => archivableCount(props.state, m.ws.path);
          return (
            <div
              class="ws-context"
              role="menu"
              style={{ left: `${m.x}px`, top: `${m.y}px` }}
              ref={(el) => layer(el, { close: () => setMenu(null), inside: (t) => !!(t as Element | null)?.closest?.(".ws-group__more") })}
              onKeyDown={(e) => moveInList(e, e.currentTarget)}
            >
              <button type="button" role="menuitem" onClick={() => run(() => props.client.revealInFileManager(m.ws.path))}>
                在文件管理器中显示
              </button>
              <button type="button" role="menuitem" data-action="open-external" onClick={() => run(() => openExternally(m.ws.path))}>
                在外部应用中打开
              </button>
              <button type="button" role="menuitem" onClick={() => run(() => createHere(m.ws.path))}>
                在此新建对话
              </button>
              <button
                type="button"
                role="menuitem"
                disabled={count() === 0}
                onClick={() => run(() => props.client.archiveWorkspaceSessions(m.ws.path, true))}
              >
                {count() > 0 ? `归档全部对话（${count()}）` : "归档全部对话"}
              </button>
              <button
                type="button"
                role="menuitem"
                disabled={!m.ws.removable}
                onClick={() => run(() => props.client.removeWorkspace(m.ws.path))}
              >
                {m.ws.removable ? "移除工作区" : "移除工作区（默认工作区不可移除）"}
              </button>
            </div>
          );
        }}
      </Show>
    </div>
  );
}
