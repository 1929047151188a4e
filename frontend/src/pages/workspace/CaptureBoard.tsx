// The capture board of the preview panel: search, cards, detail, editor,
// quoting and markdown / zip export.

import { ArrowLeft, Download, FileDown, Pencil, Plus, Quote, Search, Trash2 } from "lucide-solid";
import { createMemo, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText, isCancelled } from "../../bridge/errors";
import type { BootstrapState } from "../../bridge/state";
import { layer } from "../../app/layer";
import { renderMarkdown } from "../chat/markdown";
import { Confirm } from "./Confirm";
import {
  boardZipName,
  type Capture,
  capturePreview,
  type CaptureDraft,
  exportFileName,
  exportMarkdown,
  filterCaptures,
  localMinute,
  sourceLabel,
} from "./captures";
import { quoteCapture } from "./quotes";
import "./workspace.css";

export function emptyDraft(): CaptureDraft {
  return { replaceId: "", title: "", content: "", sourceSessionId: "", sourceMessageId: "", sourceSessionTitle: "", workspacePath: "" };
}

export function CaptureEditor(props: { client: Client; captures: Capture[]; draft: CaptureDraft; onClose: () => void }) {
  const [draft, setDraft] = createSignal<CaptureDraft>({ ...props.draft });
  const [saving, setSaving] = createSignal(false);
  const [error, setError] = createSignal("");
  const [replacing, setReplacing] = createSignal(!!props.draft.replaceId);
  const set = (p: Partial<CaptureDraft>) => setDraft({ ...draft(), ...p });
  const save = async () => {
    setSaving(true);
    setError("");
    const d = draft();
    try {
      await props.client.saveCapture({
        id: replacing() ? d.replaceId : "",
        title: d.title.trim(),
        content: d.content.trim(),
        sourceSessionId: d.sourceSessionId,
        sourceMessageId: d.sourceMessageId,
        sourceSessionTitle: d.sourceSessionTitle,
        workspacePath: d.workspacePath,
        // kyn-core stamps the times.
        createdAt: "",
        updatedAt: "",
      });
      props.onClose();
    } catch (err) {
      setError(errorText(err) || "采集保存失败");
    } finally {
      setSaving(false);
    }
  };
  let box: HTMLDivElement | undefined;
  return (
    <div
      class="dialog-backdrop"
      role="presentation"
      onPointerDown={(e) => !box?.contains(e.target as Node) && props.onClose()}
    >
      <div
        class="dialog capture-editor"
        role="dialog"
        aria-modal="true"
        aria-label="采集到采集板"
        ref={(el) => {
          box = el;
          layer(el, { close: () => props.onClose(), modal: true });
        }}
      >
        <h3>采集到采集板</h3>
        <label>
          标题
          <input maxLength={120} placeholder="一句话概括这条结论" value={draft().title} onInput={(e) => set({ title: e.currentTarget.value })} />
        </label>
        <label>
          正文（markdown，可编辑）
          <textarea rows={8} placeholder="采集的回复正文" value={draft().content} onInput={(e) => set({ content: e.currentTarget.value })} />
        </label>
        <Show when={props.captures.length > 0}>
          <fieldset class="capture-editor__target">
            <legend>保存到</legend>
            <label>
              <input type="radio" checked={!replacing()} onChange={() => setReplacing(false)} /> 新建采集
            </label>
            <label>
              <input type="radio" checked={replacing()} onChange={() => setReplacing(true)} /> 替换已有采集
            </label>
            <Show when={replacing()}>
              <select
                aria-label="选择要替换的采集"
                value={draft().replaceId}
                onChange={(e) => {
                  const c = props.captures.find((x) => x.id === e.currentTarget.value);
                  set({ replaceId: e.currentTarget.value, title: c?.title ?? draft().title });
                }}
              >
                <option value="">选择要替换的采集</option>
                <For each={props.captures}>{(c) => <option value={c.id}>{c.title || c.id}</option>}</For>
              </select>
            </Show>
          </fieldset>
        </Show>
        <Show when={error()}>
          <p class="error-text" role="alert">{error()}</p>
        </Show>
        <div class="dialog__actions">
          <button type="button" class="primary" data-action="save-capture" disabled={saving() || (replacing() && !draft().replaceId)} onClick={() => void save()}>
            {saving() ? "保存中…" : replacing() ? "替换采集" : "采集"}
          </button>
          <button type="button" onClick={props.onClose}>
            取消
          </button>
        </div>
      </div>
    </div>
  );
}

export function CaptureBoard(props: { state: BootstrapState | null; client: Client; onOpenSession: (id: string) => void }) {
  const [query, setQuery] = createSignal("");
  const [detail, setDetail] = createSignal<string>("");
  const [editing, setEditing] = createSignal<CaptureDraft | null>(null);
  const [deleting, setDeleting] = createSignal<Capture | null>(null);
  const [error, setError] = createSignal("");
  const [canSave, setCanSave] = createSignal(false);
  onMount(() => setCanSave(typeof props.client.saveTextFile === "function"));
  const all = () => props.state?.captures ?? [];
  const shown = createMemo(() => filterCaptures(all(), query()));
  const opened = () => all().find((c) => c.id === detail());
  const sessionExists = (id?: string) => !!id && (props.state?.sessions ?? []).some((s) => s.id === id);

  const edit = (c: Capture) =>
    setEditing({
      replaceId: c.id,
      title: c.title,
      content: c.content,
      sourceSessionId: c.sourceSessionId ?? "",
      sourceMessageId: c.sourceMessageId ?? "",
      sourceSessionTitle: c.sourceSessionTitle ?? "",
      workspacePath: c.workspacePath ?? "",
    });
  const exportOne = async (c: Capture) => {
    try {
      await props.client.saveTextFile(exportFileName(c.title), exportMarkdown(c));
    } catch (err) {
      if (!isCancelled(err)) setError(errorText(err) || "导出失败");
    }
  };
  const exportBoard = async () => {
    try {
      const files = all().map((c) => ({ name: exportFileName(c.title), content: exportMarkdown(c) }));
      await props.client.saveZipFile(boardZipName(new Date()), files);
    } catch (err) {
      if (!isCancelled(err)) setError(errorText(err) || "导出采集板失败");
    }
  };
  const remove = async (c: Capture) => {
    setDeleting(null);
    try {
      await props.client.deleteCapture(c.id);
      if (detail() === c.id) setDetail("");
    } catch (err) {
      setError(errorText(err) || "删除采集失败");
    }
  };
  const quote = (c: Capture) => quoteCapture({ id: c.id, title: c.title, content: c.content });

  const actions = (c: Capture) => (
    <>
      <button type="button" data-tip="引用" aria-label="引用" onClick={(e) => { e.stopPropagation(); quote(c); }}>
        <Quote size={12} />
      </button>
      <button type="button" data-tip="编辑" aria-label="编辑" onClick={(e) => { e.stopPropagation(); edit(c); }}>
        <Pencil size={12} />
      </button>
      <Show when={canSave()}>
        <button type="button" data-tip="导出为 markdown 文件" aria-label="导出为 markdown 文件" onClick={(e) => { e.stopPropagation(); void exportOne(c); }}>
          <FileDown size={12} />
        </button>
      </Show>
      <button type="button" class="danger" data-tip="删除" aria-label="删除" onClick={(e) => { e.stopPropagation(); setDeleting(c); }}>
        <Trash2 size={12} />
      </button>
    </>
  );

  return (
    <div class="capture-board" data-panel="captures">
      <Show
        when={opened()}
        fallback={
          <>
            <div class="capture-board__bar">
              <strong>{`采集板 ${all().length}`}</strong>
              <label class="capture-board__search">
                <Search size={12} />
                <input placeholder="搜索采集…" value={query()} onInput={(e) => setQuery(e.currentTarget.value)} />
              </label>
              <button type="button" data-tip="手动新建采集" aria-label="手动新建采集" onClick={() => setEditing(emptyDraft())}>
                <Plus size={12} />
              </button>
              <Show when={canSave()}>
                <button
                  type="button"
                  data-tip="整板打包导出：每条采集一个 markdown，压成一个 zip"
                  aria-label="导出采集板"
                  disabled={all().length === 0}
                  onClick={() => void exportBoard()}
                >
                  <Download size={12} />
                </button>
              </Show>
            </div>
            <Show when={error()}>
              <p class="error-text" role="alert">{error()}</p>
            </Show>
            <Show
              when={all().length > 0}
              fallback={
                <div class="capture-board__empty">
                  <p>还没有采集。</p>
                  <p class="muted">对话里对满意的回复点「采集」，或直接让 AI 帮你记录到这里。</p>
                </div>
              }
            >
              <ul class="capture-list">
                <For each={shown()}>
                  {(c) => (
                    <li class="capture-card" data-capture-id={c.id} onClick={() => setDetail(c.id)}>
                      <div class="capture-card__head">
                        <strong>{c.title}</strong>
                        <span class="muted">{localMinute(c.updatedAt)}</span>
                      </div>
                      <p class="capture-card__preview">{capturePreview(c.content)}</p>
                      <div class="capture-card__foot">
                        <span class="muted" data-tip={c.workspacePath}>{sourceLabel(c)}</span>
                        <span class="capture-card__actions">{actions(c)}</span>
                      </div>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          </>
        }
      >
        {(c) => (
          <div class="capture-detail">
            <div class="capture-board__bar">
              <button type="button" onClick={() => setDetail("")}>
                <ArrowLeft size={12} /> ← 返回采集板
              </button>
              <button type="button" onClick={() => quote(c())}>
                引用提问
              </button>
              <button
                type="button"
                disabled={!sessionExists(c().sourceSessionId)}
                data-tip={sessionExists(c().sourceSessionId) ? "打开来源会话" : "来源会话已删除"}
                onClick={() => props.onOpenSession(c().sourceSessionId ?? "")}
              >
                回到来源
              </button>
              <span class="capture-card__actions">{actions(c())}</span>
            </div>
            <h3>{c().title}</h3>
            <p class="muted">{`${sourceLabel(c())} · 采集于 ${localMinute(c().createdAt)}`}</p>
            <div class="capture-detail__body markdown" innerHTML={renderMarkdown(c().content)} />
          </div>
        )}
      </Show>
      <Show when={editing()}>
        {(d) => <CaptureEditor client={props.client} captures={all()} draft={d()} onClose={() => setEditing(null)} />}
      </Show>
      <Show when={deleting()}>
        {(c) => (
          <Confirm
            title="删除采集"
            message={`确定删除「${c().title}」吗？删除后不可恢复。`}
            confirm="删除"
            onConfirm={() => void remove(c())}
            onCancel={() => setDeleting(null)}
          />
        )}
      </Show>
    </div>
  );
}
