// The preview panel: tabs of images, sandboxed artifacts and workspace text files.
import { Copy, RefreshCw, X } from "lucide-solid";
import type { Client } from "../../bridge/client";
import { BrowserTabView } from "../browser/BrowserTabView";
import { OpenWith } from "../external/OpenWith";
import { createEffect, createSignal, For, Match, on, onCleanup, onMount, Show, Switch } from "solid-js";
import { highlightCodeBlocks } from "../chat/highlight";
import { renderMarkdown } from "../chat/markdown";
import { pathLabel, previewErrorSaysAll, previewErrorTitle, tabSubtitle, type PreviewTab } from "./model";
import { activeTabId, closePreview, previewTabs, refreshPreview, selectPreview, writeClipboard } from "./store";
import "./attachments.css";
import { t as uiText } from "../../i18n/translate";

function ErrorBlock(props: { error: string; retry?: () => void; title?: string }) {
  const title = () => props.title ?? previewErrorTitle(props.error);
  return (
    <div class="preview-state" role="alert">
      <strong>{title()}</strong>
      <Show when={props.error.trim() && props.error !== title() && !previewErrorSaysAll(title())}>
        <details open>
          <summary>详细信息</summary>
          <code>{props.error}</code>
        </details>
      </Show>
      <Show when={props.retry}>
        <button type="button" onClick={() => props.retry?.()}>
          重试
        </button>
      </Show>
    </div>
  );
}

function FileView(props: { tab: PreviewTab }) {
  const [rendered, setRendered] = createSignal(true);
  const [copyFailed, setCopyFailed] = createSignal(false);
  let code: HTMLDivElement | undefined;
  const r = () => props.tab.result ?? {};
  const lang = () => (r().content ? String(r().language || "text") : "text");
  const markdown = () => lang() === "markdown" && rendered();
  createEffect(
    on([() => r().content, markdown], () => {
      if (!code) return;
      code.innerHTML = "";
      if (markdown()) {
        code.innerHTML = renderMarkdown(String(r().content ?? ""));
      } else {
        const pre = document.createElement("pre");
        const c = document.createElement("code");
        c.className = `language-${lang()}`;
        c.textContent = String(r().content ?? "");
        pre.append(c);
        code.append(pre);
      }
      void highlightCodeBlocks(code);
    }),
  );
  return (
    <div class="preview-file">
      <div class="preview-file__tools">
        <Show when={lang() === "markdown"}>
          <button type="button" aria-pressed={rendered()} onClick={() => setRendered(!rendered())}>
            {rendered() ? "源码" : "渲染"}
          </button>
        </Show>
        <button
          type="button"
          data-tip="复制"
          aria-label="复制"
          onClick={() => writeClipboard(String(r().content ?? "")).then(() => setCopyFailed(false), () => setCopyFailed(true))}
        >
          <Copy size={13} />
        </button>
        <Show when={copyFailed()}>
          <span class="error-text">复制失败</span>
        </Show>
      </div>
      <Show when={r().truncated}>
        <p class="preview-note">文件超过预览上限，仅显示前面部分内容。</p>
      </Show>
      <Show when={props.tab.diff}>
        <details class="preview-diff" open>
          <summary>本次变更 diff</summary>
          <pre>{props.tab.diff}</pre>
        </details>
      </Show>
      <Show when={r().content} fallback={<p class="preview-note">文件为空。</p>}>
        <div class="preview-file__code markdown" ref={code} />
      </Show>
    </div>
  );
}

function TabBody(props: { tab: PreviewTab }) {
  const [imageFailed, setImageFailed] = createSignal(false);
  createEffect(on(() => props.tab.result?.url, () => setImageFailed(false)));
  const retry = () => refreshPreview(props.tab.id);
  return (
    <Switch>
      <Match when={props.tab.loading}>
        <p class="preview-note">正在加载…</p>
      </Match>
      <Match when={props.tab.error !== undefined}>
        <ErrorBlock error={props.tab.error ?? ""} retry={retry} />
      </Match>
      <Match when={props.tab.kind === "image"}>
        <Show when={!imageFailed()} fallback={<ErrorBlock title="图片加载失败" error={props.tab.path} retry={retry} />}>
          <div class="preview-image">
            <img src={props.tab.result?.url} alt={props.tab.result?.name} onError={() => setImageFailed(true)} />
          </div>
        </Show>
      </Match>
      <Match when={props.tab.kind === "asset"}>
        <Show when={props.tab.result?.url} fallback={<ErrorBlock title="产物加载失败" error={props.tab.path} retry={retry} />}>
          <Show
            when={props.tab.result?.mime === "application/pdf"}
            fallback={<iframe class="preview-asset" src={props.tab.result?.url} title={props.tab.result?.name} sandbox="allow-scripts allow-popups allow-forms" />}
          >
            <iframe class="preview-asset" src={props.tab.result?.url} title={props.tab.result?.name} />
          </Show>
        </Show>
      </Match>
      <Match when={props.tab.kind === "file"}>
        <FileView tab={props.tab} />
      </Match>
      <Match when={props.tab.kind === "browser"}>
        <BrowserTabView />
      </Match>
    </Switch>
  );
}

export function PreviewPanel(props: {
  client: Client;
  defaultApp: string;
  close: () => void;
  maximized: boolean;
  restore: () => void;
}) {
  const active = () => previewTabs().find((t) => t.id === activeTabId());
  onMount(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (props.maximized) props.restore();
      else props.close();
    };
    window.addEventListener("keydown", key);
    onCleanup(() => window.removeEventListener("keydown", key));
  });
  return (
    <div class="preview-view">
      <div class="preview-tabs" role="tablist">
        <For each={previewTabs()}>
          {(t) => (
            <div class="preview-tab" classList={{ active: t.id === activeTabId() }} data-tip={t.kind === "browser" ? undefined : tabSubtitle(t)} translate="no">
              <button type="button" role="tab" aria-selected={t.id === activeTabId()} onClick={() => selectPreview(t.id)}>
                <Show when={pathLabel(t.path)}>
                  <span class="preview-tab__label" translate="yes">
                    {pathLabel(t.path)}
                  </span>
                </Show>
                {/* A file's name is its own; the browser's tab title is the interface's. */}
                <span translate={t.kind === "browser" ? "yes" : undefined}>{t.title}</span>
              </button>
              <button type="button" translate="yes" aria-label={`关闭 ${t.kind === "browser" ? uiText("浏览器") : t.title}`} onClick={() => closePreview(t.id)}>
                <X size={12} />
              </button>
            </div>
          )}
        </For>
      </div>
      <Show when={active()} fallback={<p class="preview-note preview-empty">选择文件开始预览。</p>}>
        {(t) => (
          <>
            <Show when={t().kind !== "browser"}>
              <header class="preview-header">
                <div>
                  <strong>{t().title}</strong>
                  <span class="preview-header__path">{tabSubtitle(t())}</span>
                </div>
                <OpenWith client={props.client} path={t().path} line={t().line} defaultApp={props.defaultApp} />
                <button type="button" data-tip="刷新" aria-label="刷新" onClick={() => refreshPreview(t().id)}>
                  <RefreshCw size={13} />
                </button>
              </header>
            </Show>
            <div class="preview-body">
              <TabBody tab={t()} />
            </div>
          </>
        )}
      </Show>
    </div>
  );
}
