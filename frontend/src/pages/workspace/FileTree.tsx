// The workspace file tree of the preview panel: one folder level at a time.

import { ChevronDown, ChevronRight, File, Folder } from "lucide-solid";
import { createEffect, createSignal, For, on, onCleanup, Show } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import type { DirectoryEntry, DirectoryListing } from "../../bridge/bound";
import type { Client } from "../../bridge/client";
import { pathKey } from "../../bridge/state";
import { t } from "../../i18n/translate";
import { childPath, createTreeLoader, rowIndent } from "./files";
import "./workspace.css";

export function FileTree(props: { client: Client; workspace: string; updatedAt: string; onOpenFile: (path: string) => void }) {
  const [listings, setListings] = createStore<Record<string, DirectoryListing>>({});
  const [expanded, setExpanded] = createStore<Record<string, boolean>>({});
  const [loading, setLoading] = createSignal(false);
  const [unavailable, setUnavailable] = createSignal(false);
  const [error, setError] = createSignal("");
  const loader = createTreeLoader((path) => props.client.listWorkspaceDirectory(path), {
    setListing: (folder, listing) => setListings(folder, listing),
    setLoading,
    setUnavailable,
    setError,
    reset: () => {
      setListings(reconcile({}));
      setExpanded(reconcile({}));
      setUnavailable(false);
      setError("");
    },
  });
  // Only a real change of folder resets the tree; a snapshot without one keeps it.
  let shown = "";
  createEffect(
    on(
      () => pathKey(props.workspace ?? ""),
      (key) => {
        if (!key || key === shown) return;
        shown = key;
        loader.workspaceChanged();
      },
    ),
  );
  createEffect(on(() => props.updatedAt, () => loader.snapshotChanged(), { defer: true }));
  onCleanup(() => loader.dispose());

  const toggle = (path: string) => {
    const open = !expanded[path];
    setExpanded(path, open);
    if (open && !listings[path]) void loader.expand(path);
  };
  const activate = (path: string, e: DirectoryEntry) => (e.isDir ? toggle(path) : props.onOpenFile(path));

  const Rows = (p: { folder: string; level: number }) => (
    <>
    <For each={listings[p.folder]?.entries ?? []}>
      {(e) => {
        const path = childPath(p.folder, e.name);
        return (
          <>
            <div
              class="file-row"
              role="treeitem"
              tabIndex={0}
              aria-expanded={e.isDir ? !!expanded[path] : undefined}
              data-path={path}
              style={{ "padding-left": `${rowIndent(p.level)}px` }}
              onClick={() => activate(path, e)}
              onKeyDown={(ev) => {
                if (ev.key === "Enter" || ev.key === " ") {
                  ev.preventDefault();
                  activate(path, e);
                }
              }}
            >
              <Show when={e.isDir} fallback={<span class="file-row__twist" />}>
                {expanded[path] ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
              </Show>
              {e.isDir ? <Folder size={13} /> : <File size={13} />}
              <span class="file-row__name" translate="no">
                {e.name}
              </span>
            </div>
            <Show when={e.isDir && expanded[path]}>
              <Rows folder={path} level={p.level + 1} />
            </Show>
          </>
        );
      }}
    </For>
    <Show when={listings[p.folder]?.truncated}>
      <p class="muted file-tree__state" role="note" data-listing-truncated={p.folder} style={{ "padding-left": `${rowIndent(p.level)}px` }}>
        {t("此文件夹的条目过多，只显示按名称排在前面的 {n} 项。", { n: listings[p.folder]?.entries.length ?? 0 })}
      </p>
    </Show>
    </>
  );

  return (
    <div class="file-tree" role="tree" aria-label="工作区文件">
      <Show when={error()}>
        <p class="error-text" role="alert">{error()}</p>
      </Show>
      <Show
        when={!unavailable()}
        fallback={<p class="muted file-tree__state">工作区目录已不存在，请切换工作区。聊天记录仍可查看。</p>}
      >
        <Show when={!(loading() && !listings[""])} fallback={<p class="muted file-tree__state" role="status" aria-busy="true">正在读取工作区文件…</p>}>
          <Show when={!listings[""] || listings[""].entries.length > 0} fallback={<p class="muted file-tree__state">工作区内没有可见文件。</p>}>
            <Rows folder="" level={0} />
          </Show>
        </Show>
      </Show>
    </div>
  );
}
