// The settings page's recordings: search, sort, play, show in folder, rename, delete
// and batch delete. Reloads every 5 s while nothing is being done to the list.
import { Folder, MoreHorizontal, Play, Plus, Trash2 } from "lucide-solid";
import { createMemo, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { layer } from "../../app/layer";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import type { Language } from "../../i18n/translate";
import { OPEN_EVENT } from "./controller";
import {
  dialogMessage,
  durationText,
  entryTitle,
  fileName,
  filterEntries,
  type HistoryEntry,
  type SortOrder,
  sizeText,
  sortEntries,
} from "./model";
import "./recording.css";

export const RELOAD_MS = 5000;

type Dialog = { kind: "rename"; entry: HistoryEntry; text: string } | { kind: "delete"; entry: HistoryEntry };

function createdText(e: HistoryEntry, language: Language): string {
  const t = Date.parse(e.created_at ?? "");
  if (!t) return "";
  return new Date(t).toLocaleString(language === "en" ? "en-US" : "zh-CN", {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export function RecordingsSection(props: { client: Client; language: Language }) {
  const [entries, setEntries] = createSignal<HistoryEntry[]>([]);
  const [loadFailed, setLoadFailed] = createSignal(false);
  const [query, setQuery] = createSignal("");
  const [order, setOrder] = createSignal<SortOrder>("size-desc");
  const [dialog, setDialog] = createSignal<Dialog | null>(null);
  const [dialogError, setDialogError] = createSignal("");
  const [menu, setMenu] = createSignal("");
  const [selecting, setSelecting] = createSignal(false);
  const [picked, setPicked] = createSignal<Set<string>>(new Set());
  const [failedIDs, setFailedIDs] = createSignal<Set<string>>(new Set());
  const [notice, setNotice] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [result, setResult] = createSignal<{ cleared?: number; processed?: number; failed?: number } | null>(null);
  let loads = 0;
  let loading = false;

  const load = async (force = false) => {
    if (!force && (busy() || dialog() || selecting() || loading)) return;
    const mine = ++loads;
    loading = true;
    try {
      const list = ((await props.client.recordingHistory()) ?? []) as HistoryEntry[];
      if (mine === loads) {
        setEntries(list);
        setLoadFailed(false);
      }
    } catch {
      if (mine === loads) setLoadFailed(true);
    } finally {
      loading = false;
    }
  };
  onMount(() => void load(true));
  const timer = setInterval(() => void load(), RELOAD_MS);
  onCleanup(() => clearInterval(timer));

  const shown = createMemo(() => sortEntries(filterEntries(entries(), query()), order()));
  const pickedSize = () =>
    entries()
      .filter((e) => picked().has(e.id) && e.available)
      .reduce((n, e) => n + e.size, 0);

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setNotice("");
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const open = (e: HistoryEntry, target: "file" | "folder") =>
    act(async () => {
      try {
        await props.client.recordingOpen(e.id, target);
      } catch (err) {
        const text = errorText(err);
        // No opener on the desktop is not the file's fault: the message says what to install.
        const noOpener = (err as { cause?: { Data?: { code?: string } } })?.cause?.Data?.code === "opener_missing";
        setNotice(
          noOpener
            ? text
            : text.includes("file_missing")
              ? "视频已移动或删除，请检查保存位置。"
              : "无法打开视频，请检查文件是否仍在原位置。",
        );
      }
    });
  const submitDialog = () => {
    const d = dialog();
    if (!d) return;
    void act(async () => {
      setDialogError("");
      try {
        if (d.kind === "rename") {
          await props.client.recordingRename(d.entry.id, d.text);
          setNotice("已重命名");
        } else {
          await props.client.recordingDelete(d.entry.id);
          setNotice(d.entry.available ? "视频已移到废纸篓" : "已移除记录");
        }
        setDialog(null);
        await load(true);
      } catch (err) {
        setDialogError(dialogMessage(errorText(err)));
      }
    });
  };
  const deletePicked = () =>
    act(async () => {
      const ids = shown()
        .map((e) => e.id)
        .filter((id) => picked().has(id));
      if (!ids.length) return;
      try {
        const r = await props.client.recordingDeleteBatch(ids);
        const failures: { id: string }[] = r?.failures ?? [];
        const failed = new Set(failures.map((f) => f.id));
        setFailedIDs(failed);
        setPicked(new Set(failed));
        setResult(failed.size === 0 ? { cleared: ids.length } : { processed: ids.length, failed: failed.size });
      } catch (err) {
        setNotice(dialogMessage(errorText(err)));
      }
      await load(true);
    });
  const toggle = (id: string) => {
    const next = new Set(picked());
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setPicked(next);
  };

  return (
    <section class="settings-section rec-list" data-section="recording">
      <header class="rec-list__head">
        <div>
          <h2>录制记录</h2>
          <p class="muted">查看和打开保存在本机的录屏视频。</p>
        </div>
        <button type="button" onClick={() => window.dispatchEvent(new Event(OPEN_EVENT))}>
          <Plus size={14} />
          <span>新录制</span>
        </button>
      </header>
      <div class="rec-list__tools">
        <input
          type="search"
          placeholder="搜索文件名或录制来源"
          value={query()}
          onInput={(e) => {
            setQuery(e.currentTarget.value);
            setPicked(new Set<string>());
          }}
        />
        <select value={order()} onChange={(e) => setOrder(e.currentTarget.value as SortOrder)}>
          <option value="size-desc">大小：从大到小</option>
          <option value="size-asc">大小：从小到大</option>
          <option value="date">时间：最新优先</option>
        </select>
        <Show
          when={selecting()}
          fallback={
            <button type="button" onClick={() => setSelecting(true)} disabled={!entries().length}>
              批量选择
            </button>
          }
        >
          <button type="button" onClick={() => setPicked(new Set(shown().map((e) => e.id)))}>
            全选
          </button>
          <span class="muted rec-list__count">
            <span>已选：</span>
            <span>{picked().size}</span>
            <span> · {sizeText(pickedSize())}</span>
          </span>
          <button type="button" class="danger" disabled={busy() || picked().size === 0} onClick={() => void deletePicked()}>
            删除所选
          </button>
          <button
            type="button"
            onClick={() => {
              setSelecting(false);
              setResult(null);
              setPicked(new Set<string>());
              setFailedIDs(new Set<string>());
            }}
          >
            完成
          </button>
        </Show>
      </div>
      <Show when={result()}>
        {(r) => (
          <p class="rec-list__notice" role="status" data-result>
            <Show
              when={r().cleared !== undefined}
              fallback={
                <>
                  <span>已处理：</span>
                  <span>{r().processed}</span>
                  <span>；未能删除：</span>
                  <span>{r().failed}</span>
                </>
              }
            >
              <span>已清除：</span>
              <span>{r().cleared}</span>
            </Show>
          </p>
        )}
      </Show>
      <Show when={notice()}>
        <p class="rec-list__notice" role="status">
          {notice()}
        </p>
      </Show>
      <Show when={loadFailed()}>
        <p class="error-text" role="alert">
          无法读取录制记录，请重试。
          <button type="button" onClick={() => void load(true)}>
            重试
          </button>
        </p>
      </Show>
      <Show when={!loadFailed() && shown().length === 0}>
        <p class="muted rec-list__empty">还没有录制记录</p>
      </Show>
      <ul class="rec-entries">
        <For each={shown()}>
          {(e) => (
            <li class="rec-entry" classList={{ missing: !e.available }} data-recording-id={e.id}>
              <Show when={selecting()}>
                <input type="checkbox" checked={picked().has(e.id)} onChange={() => toggle(e.id)} aria-label={entryTitle(e)} />
              </Show>
              <div class="rec-entry__text">
                <strong class="rec-entry__title">{entryTitle(e)}</strong>
                <span class="muted">
                  {createdText(e, props.language)}
                  <Show when={e.duration > 0}> · {durationText(e.duration)}</Show>
                  <Show when={e.size > 0}> · {sizeText(e.size)}</Show>
                </span>
                <Show when={!e.available}>
                  <span class="rec-entry__missing">文件已移动或删除</span>
                </Show>
                <Show when={failedIDs().has(e.id)}>
                  <span class="rec-entry__missing">未删除，请重试</span>
                </Show>
                <code class="rec-entry__file">{fileName(e.path)}</code>
              </div>
              <div class="rec-entry__actions">
                <button type="button" class="rec-icon" title="预览" aria-label="预览" disabled={!e.available || busy()} onClick={() => void open(e, "file")}>
                  <Play size={14} />
                </button>
                <button
                  type="button"
                  class="rec-icon"
                  title="打开所在文件夹"
                  aria-label="打开所在文件夹"
                  disabled={!e.available || busy()}
                  onClick={() => void open(e, "folder")}
                >
                  <Folder size={14} />
                </button>
                <div class="rec-menu">
                  <button type="button" class="rec-icon" aria-label="更多" onClick={() => setMenu(menu() === e.id ? "" : e.id)}>
                    <MoreHorizontal size={14} />
                  </button>
                  <Show when={menu() === e.id}>
                    <div class="rec-menu__list" role="menu">
                      <button
                        type="button"
                        role="menuitem"
                        disabled={!e.available}
                        onClick={() => {
                          setMenu("");
                          setDialogError("");
                          setDialog({ kind: "rename", entry: e, text: fileName(e.path).replace(/\.mp4$/i, "") });
                        }}
                      >
                        重命名
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        class="danger"
                        onClick={() => {
                          setMenu("");
                          setDialogError("");
                          setDialog({ kind: "delete", entry: e });
                        }}
                      >
                        <Trash2 size={12} />
                        删除
                      </button>
                    </div>
                  </Show>
                </div>
              </div>
            </li>
          )}
        </For>
      </ul>
      <Show when={dialog()}>
        {(d) => (
          <div class="rec-dialog-backdrop">
            <form
              class="rec-dialog"
              role="dialog"
              aria-modal="true"
              ref={(el) => layer(el, { close: () => setDialog(null), modal: true })}
              onSubmit={(ev) => {
                ev.preventDefault();
                submitDialog();
              }}
            >
              <Show
                when={d().kind === "rename"}
                fallback={
                  <>
                    <h3>删除录制</h3>
                    <p>{d().entry.available ? "视频将移到废纸篓。" : "视频文件已不在原位置，只移除这条记录。"}</p>
                  </>
                }
              >
                <h3>重命名</h3>
                <input
                  ref={(el) => setTimeout(() => el.select())}
                  value={(d() as { text: string }).text}
                  onInput={(ev) => setDialog({ ...(d() as Extract<Dialog, { kind: "rename" }>), text: ev.currentTarget.value })}
                />
              </Show>
              <Show when={dialogError()}>
                <p class="error-text" role="alert">
                  {dialogError()}
                </p>
              </Show>
              <div class="rec-dialog__actions">
                <button type="button" onClick={() => setDialog(null)}>
                  取消
                </button>
                <button type="submit" class={d().kind === "delete" ? "danger" : "primary"} disabled={busy()}>
                  {d().kind === "delete" ? "删除" : "保存"}
                </button>
              </div>
            </form>
          </div>
        )}
      </Show>
    </section>
  );
}
