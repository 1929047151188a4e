// The transcript of one session. Lists are keyed by the store's records, so a
// streamed delta re-renders only the item it touches.
import { createEffect, createSignal, For, onCleanup, Show } from "solid-js";
import { isRawRPCError, withoutRawRPCError } from "../../bridge/errors";
import type { Json } from "../../bridge/state";
import { highlightCodeBlocks } from "./highlight";
import { MarkdownStream, renderMarkdown } from "./markdown";
import { PromptCard } from "./PromptCard";
import { pendingPromptsOf } from "./answers";

export interface TranscriptProps {
  messages: Json[];
  prompts: Json[];
  resolve: (id: string, decision: string, text: string) => Promise<unknown>;
  retry: () => Promise<unknown>;
  errorText: (err: unknown) => string;
}

const duration = (ms: unknown) => (typeof ms === "number" && ms > 0 ? (ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(1)} s`) : "");

// While the text streams, only what the delta changed is rendered (see
// MarkdownStream); code is highlighted once it stops, so deltas stay cheap.
function Markdown(props: { text: string; streaming?: boolean }) {
  let el!: HTMLDivElement;
  let stream: MarkdownStream | null = null;
  let finalNodes = 0; // leading children of `el` that hold final blocks
  createEffect(() => {
    const text = props.text ?? "";
    if (!props.streaming) {
      stream = null;
      el.innerHTML = renderMarkdown(text);
      void highlightCodeBlocks(el);
      return;
    }
    if (!stream || !stream.continues(text)) {
      stream = new MarkdownStream();
      el.textContent = "";
      finalNodes = 0;
    }
    const { blocks, tail } = stream.update(text);
    while (el.childNodes.length > finalNodes) el.lastChild!.remove();
    for (const html of blocks) el.insertAdjacentHTML("beforeend", html);
    finalNodes = el.childNodes.length;
    el.insertAdjacentHTML("beforeend", tail);
  });
  return <div class="markdown" ref={el} />;
}

function ToolCall(props: { item: Json }) {
  const result = () => props.item.toolResult as Json | undefined;
  return (
    <details class="tool-call" data-status={props.item.status ?? ""}>
      <summary>
        <span class="tool-call__name">{props.item.toolName || "工具调用"}</span>
        <Show when={props.item.status === "streaming"}>
          <span class="badge">运行中</span>
        </Show>
        <Show when={result()?.status === "failed" || props.item.status === "failed"}>
          <span class="badge badge--danger">失败</span>
        </Show>
        <span class="muted">{duration(result()?.durationMs ?? props.item.durationMs)}</span>
      </summary>
      <Show when={props.item.toolArgs}>
        <h4>参数</h4>
        <pre class="tool-call__args">{props.item.toolArgs}</pre>
      </Show>
      <Show when={result()?.output}>
        <h4>结果</h4>
        <pre class="tool-call__output">{result()!.output}</pre>
      </Show>
      <Show when={result()?.error}>
        <pre class="tool-call__error">{result()!.error}</pre>
      </Show>
    </details>
  );
}

function Item(props: { item: Json }) {
  return (
    <div class={`item item--${props.item.kind}`} data-item-id={props.item.id}>
      {(() => {
        switch (props.item.kind) {
          case "agent_message":
          case "plan":
            return <Markdown text={props.item.text ?? ""} streaming={props.item.status === "streaming"} />;
          case "reasoning":
            return (
              <details class="reasoning" open={props.item.status === "streaming"}>
                <summary>思考过程</summary>
                <div class="reasoning__text">{props.item.reasoning ?? props.item.text ?? ""}</div>
              </details>
            );
          case "status":
            return (
              <p class="status-line" data-level={props.item.level || "info"}>
                {withoutRawRPCError(props.item.text ?? "")}
              </p>
            );
          case "tool_call":
            return <ToolCall item={props.item} />;
          default:
            return null;
        }
      })()}
    </div>
  );
}

function Timeline(props: { events: Json[]; summary?: string }) {
  return (
    <details class="timeline">
      <summary>{withoutRawRPCError(props.summary || "执行过程")}</summary>
      <ol>
        <For each={props.events}>
          {(ev) => (
            <li data-status={ev.status || "running"}>
              <strong>{withoutRawRPCError(ev.title ?? "")}</strong>
              <Show when={ev.detail && !isRawRPCError(ev.detail)}>
                <span class="muted"> {ev.detail}</span>
              </Show>
              <span class="muted"> {duration(ev.durationMs)}</span>
            </li>
          )}
        </For>
      </ol>
    </details>
  );
}

function ChangeSet(props: { set: Json }) {
  return (
    <details class="change-set">
      <summary>
        {props.set.summary || "文件变更"} <span class="added">+{props.set.additions ?? 0}</span>{" "}
        <span class="removed">-{props.set.deletions ?? 0}</span>
      </summary>
      <For each={props.set.files}>
        {(f: Json) => (
          <details class="changed-file">
            <summary>
              <code>{f.path}</code> <span class="muted">{f.status}</span> <span class="added">+{f.additions ?? 0}</span>{" "}
              <span class="removed">-{f.deletions ?? 0}</span>
            </summary>
            <pre class="diff">{f.diff}</pre>
          </details>
        )}
      </For>
    </details>
  );
}

function Message(props: { message: Json; last: boolean } & Omit<TranscriptProps, "messages">) {
  const m = () => props.message;
  const items = () => (Array.isArray(m().items) ? m().items : []);
  const [retrying, setRetrying] = createSignal(false);
  const [retryError, setRetryError] = createSignal("");
  const retry = async () => {
    setRetrying(true);
    setRetryError("");
    try {
      await props.retry();
    } catch (err) {
      setRetryError(props.errorText(err));
    } finally {
      setRetrying(false);
    }
  };
  return (
    <article class={`message message--${m().role}`} data-message-id={m().id} data-state={m().state}>
      <Show
        when={m().role === "assistant"}
        fallback={
          <>
            <Markdown text={m().content ?? ""} />
            <Show when={(m().attachments ?? []).length > 0}>
              <ul class="attachments">
                <For each={m().attachments}>{(a: Json) => <li>{a.name || a.path}</li>}</For>
              </ul>
            </Show>
          </>
        }
      >
        <Show when={(m().runtimeEvents ?? []).length > 0}>
          <Timeline events={m().runtimeEvents} summary={m().runtimeSummary} />
        </Show>
        <Show
          when={items().length > 0}
          fallback={
            <Show when={m().isPlaceholder} fallback={<Markdown text={m().content ?? ""} />}>
              <p class="thinking">思考中…</p>
            </Show>
          }
        >
          <For each={items()}>{(it) => <Item item={it} />}</For>
        </Show>
        <For each={pendingPromptsOf(m(), props.prompts)}>
          {(p) => <PromptCard prompt={p} resolve={props.resolve} errorText={props.errorText} />}
        </For>
        <Show when={m().verificationVerdict || m().verificationSummary}>
          <div class="verification" data-verdict={m().verificationVerdict}>
            <strong>{m().verificationVerdict}</strong> {m().verificationSummary}
          </div>
        </Show>
        <Show when={m().changeSet?.id && (m().changeSet?.files ?? []).length > 0}>
          <ChangeSet set={m().changeSet} />
        </Show>
        <Show when={m().state === "failed"}>
          <div class="message__error" role="alert">
            <span>回复未完成</span>
            <Show when={props.last}>
              <button type="button" disabled={retrying()} onClick={() => void retry()}>
                重试
              </button>
            </Show>
            <Show when={retryError()}>
              <span class="error-text">{retryError()}</span>
            </Show>
          </div>
        </Show>
      </Show>
    </article>
  );
}

// Stays at the newest text while the user is at the bottom; leaves the view alone
// once they scrolled up to read.
function followBottom(el: HTMLElement) {
  let pinned = true;
  el.addEventListener("scroll", () => (pinned = el.scrollHeight - el.scrollTop - el.clientHeight < 48));
  const observer = new MutationObserver(() => {
    if (pinned) el.scrollTop = el.scrollHeight;
  });
  observer.observe(el, { childList: true, subtree: true, characterData: true });
  onCleanup(() => observer.disconnect());
}

export function Transcript(props: TranscriptProps) {
  return (
    <div class="transcript" role="log" aria-live="polite" ref={followBottom}>
      <For each={props.messages} fallback={<p class="muted transcript__empty">开始一段新对话</p>}>
        {(m, i) => <Message message={m} last={i() === props.messages.length - 1} {...props} />}
      </For>
    </div>
  );
}
