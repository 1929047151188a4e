// The transcript of one session. Lists are keyed by the store's records, so a
// streamed delta re-renders only the item it touches; a long session keeps only
// what is on screen in the DOM.
import { RotateCcw } from "lucide-solid";
import { AttachmentChip } from "../attachments/Attachments";
import { createComputed, createEffect, createMemo, createSignal, For, on, onCleanup, Show, untrack } from "solid-js";
import { unwrap } from "solid-js/store";
import { isRawRPCError, withoutRawRPCError } from "../../bridge/errors";
import type { Json } from "../../bridge/state";
import { highlightCodeBlocks } from "./highlight";
import { MarkdownStream, renderMarkdown, type StreamUpdate } from "./markdown";
import { PromptCard } from "./PromptCard";
import { revealDone, revealRequest } from "./reveal";
import { endedByUser, pendingPromptsOf } from "./answers";
import { chooseWindow, Heights, indexAt, sameWindow, type TranscriptWindow } from "./transcript_window";

export interface TranscriptProps {
  messages: Json[];
  prompts: Json[];
  resolve: (id: string, decision: string, text: string) => Promise<unknown>;
  retry: () => Promise<unknown>;
  errorText: (err: unknown) => string;
  // Puts a finished reply on the capture board.
  capture?: (messageId: string) => void;
  // Rolls the session back to before this user message: the message, the replies
  // after it and the files those turns changed.
  rollback?: (messageId: string) => Promise<unknown>;
  // A turn is running: nothing can be rolled back.
  busy?: boolean;
}

const duration = (ms: unknown) => (typeof ms === "number" && ms > 0 ? (ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(1)} s`) : "");

// A streaming text is shown at most this often. Each showing repaints the open
// paragraph (without compositing, into a new bitmap that both processes map), and
// text that moves every other frame reads as smoothly as every frame.
const STREAM_SHOW_MS = 25;

// Files sent without words go to the runtime with this fixed prompt as the message's text.
// The user wrote none of it: the bubble says it in the interface's language.
const ATTACHMENT_ONLY_PROMPT = "Read and process the attachments.";
const attachmentsOnly = (m: Json) => m?.content === ATTACHMENT_ONLY_PROMPT && (m.attachments ?? []).length > 0;

// While the text streams, only what the delta changed is rendered (see
// MarkdownStream), and finished blocks keep their nodes when the reply ends; code
// is highlighted once it stops, so deltas stay cheap. Message text is the model's
// or the user's own: the page translator leaves it alone (markdown-body).
function Markdown(props: { text: string; streaming?: boolean }) {
  let el!: HTMLDivElement;
  let stream: MarkdownStream | null = null;
  let finalNodes = 0; // leading children of `el` that hold final blocks
  let open: Text | null = null; // the plain words that end the open paragraph
  let shownAt = -Infinity;
  let waiting = 0; // the frame asked for text that came too soon after the last
  const show = (u: StreamUpdate) => {
    if ("more" in u) {
      open?.appendData(u.more);
      return;
    }
    while (el.childNodes.length > finalNodes) el.lastChild!.remove();
    for (const html of u.blocks) el.insertAdjacentHTML("beforeend", html);
    finalNodes = el.childNodes.length;
    el.insertAdjacentHTML("beforeend", u.tail);
    open = null;
    if (u.open !== undefined) {
      open = document.createTextNode(u.open);
      (el.lastElementChild ?? el).append(open);
    }
  };
  const showStreamed = (text: string) => {
    if (!stream || !stream.continues(text)) {
      stream = new MarkdownStream();
      el.textContent = "";
      finalNodes = 0;
      open = null;
    }
    show(stream.update(text));
    shownAt = performance.now();
  };
  const later = () => {
    waiting = requestAnimationFrame(() => {
      if (performance.now() - shownAt < STREAM_SHOW_MS) return later();
      waiting = 0;
      showStreamed(props.text ?? "");
    });
  };
  const stopWaiting = () => {
    if (waiting) cancelAnimationFrame(waiting);
    waiting = 0;
  };
  onCleanup(stopWaiting);
  createEffect(() => {
    const text = props.text ?? "";
    if (!props.streaming) {
      stopWaiting();
      const done = stream?.finish(text);
      stream = null;
      open = null;
      if (done) show(done);
      else el.innerHTML = renderMarkdown(text);
      void highlightCodeBlocks(el);
      return;
    }
    if (waiting) return;
    if (performance.now() - shownAt >= STREAM_SHOW_MS || typeof requestAnimationFrame !== "function") showStreamed(text);
    else later();
  });
  return <div class="markdown markdown-body" ref={el} />;
}

function ToolCall(props: { item: Json; streaming: boolean }) {
  const result = () => props.item.toolResult as Json | undefined;
  return (
    <details class="tool-call" data-status={props.item.status ?? ""}>
      <summary>
        <span class="tool-call__name">{props.item.toolName || "工具调用"}</span>
        <Show when={props.streaming}>
          <span class="badge">运行中</span>
        </Show>
        <Show
          when={props.item.approval?.state !== "denied"}
          fallback={<span class="badge badge--warning">已拒绝</span>}
        >
          <Show when={result()?.status === "failed" || props.item.status === "failed"}>
            <span class="badge badge--danger">失败</span>
          </Show>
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

// `ended`: the reply failed or completed. A failure leaves its items' statuses as
// they were, and an item of an ended reply streams no more.
function Item(props: { item: Json; ended: boolean }) {
  const streaming = () => !props.ended && props.item.status === "streaming";
  return (
    <div class={`item item--${props.item.kind}`} data-item-id={props.item.id}>
      {(() => {
        switch (props.item.kind) {
          case "agent_message":
          case "plan":
            return <Markdown text={props.item.text ?? ""} streaming={streaming()} />;
          case "reasoning":
            return (
              <details class="reasoning" open={streaming()}>
                <summary>思考过程</summary>
                <div class="reasoning__text markdown-body">{props.item.reasoning ?? props.item.text ?? ""}</div>
              </details>
            );
          case "status":
            return (
              <p class="status-line" data-level={props.item.level || "info"}>
                {withoutRawRPCError(props.item.text ?? "")}
              </p>
            );
          case "tool_call":
            return <ToolCall item={props.item} streaming={streaming()} />;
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

// Room a streaming reply keeps below its text, so that it grows a step at a time.
// In WebKit's non-composited mode, a change of the transcript's scroll height or
// scroll position repaints the whole view, where text added inside a row of fixed
// size (a layout root: `contain: strict`) repaints only the text. So the reply's
// row takes its text's height and a step more, and grows again only when the text
// reaches its end: the view is repainted and moved once a step, not once a line.
function useRoom(live: () => boolean, step: () => number) {
  let body: HTMLDivElement | undefined;
  const [room, setRoom] = createSignal(0);
  createEffect(() => {
    if (!live() || !body || typeof ResizeObserver !== "function" || typeof MutationObserver !== "function") {
      setRoom(0);
      return;
    }
    const el = body;
    const fit = () => {
      const h = el.offsetHeight;
      const r = untrack(room);
      const s = step();
      if (h > 0 && (h > r || h < r - 2 * s)) setRoom(Math.ceil(h + s));
    };
    // A change of the text is seen before the frame is laid out, so the text
    // never shows cut at the room's end; growth without one (a narrower window)
    // is seen after layout, where the row may only change on the next frame.
    const changes = new MutationObserver(fit);
    changes.observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
    // A frame asked for before the reply ended must not give the ended row its room again.
    let frame = 0;
    const sizes = new ResizeObserver(() => {
      if (!frame)
        frame = requestAnimationFrame(() => {
          frame = 0;
          fit();
        });
    });
    sizes.observe(el);
    fit();
    onCleanup(() => {
      changes.disconnect();
      sizes.disconnect();
      if (frame) cancelAnimationFrame(frame);
    });
  });
  return { room, ref: (el: HTMLDivElement) => (body = el) };
}

// The user message's rollback: asked for, confirmed in place, then left to the
// shell update that carries the cut transcript.
function Rollback(props: { messageId: string; busy: boolean; rollback: (id: string) => Promise<unknown>; errorText: (err: unknown) => string }) {
  const [asking, setAsking] = createSignal(false);
  const [working, setWorking] = createSignal(false);
  const [error, setError] = createSignal("");
  const confirm = async () => {
    setWorking(true);
    setError("");
    try {
      await props.rollback(props.messageId);
      setAsking(false);
    } catch (err) {
      setError(props.errorText(err));
    } finally {
      setWorking(false);
    }
  };
  return (
    <div class="message__rollback" classList={{ "message__rollback--open": asking() || !!error() }}>
      <Show
        when={asking()}
        fallback={
          <button
            type="button"
            class="message__action"
            data-action="rollback"
            data-tip="回滚到这条消息之前"
            aria-label="回滚到这条消息之前"
            disabled={props.busy}
            onClick={() => setAsking(true)}
          >
            <RotateCcw size={13} aria-hidden="true" />
            回滚
          </button>
        }
      >
        <span class="message__confirm" role="group" aria-label="确认回滚">
          <span>移除这条消息及之后的回复，并恢复这些回合改动的文件？</span>
          <button type="button" data-action="confirm-rollback" disabled={working() || props.busy} onClick={() => void confirm()}>
            {working() ? "回滚中…" : "回滚"}
          </button>
          <button type="button" disabled={working()} onClick={() => setAsking(false)}>
            取消
          </button>
        </span>
      </Show>
      <Show when={error()}>
        <span class="error-text" role="alert">
          {error()}
        </span>
      </Show>
    </div>
  );
}

function Message(props: { message: Json; last: boolean; step: () => number; found: boolean } & Omit<TranscriptProps, "messages">) {
  const m = () => props.message;
  const items = () => (Array.isArray(m().items) ? m().items : []);
  const ended = () => m().state === "failed" || m().state === "completed";
  const live = () =>
    m().role === "assistant" &&
    (m().state === "streaming" || (!ended() && items().some((it: Json) => it?.status === "streaming")));
  const { room, ref } = useRoom(live, props.step);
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
    <article
      class={`message message--${m().role}`}
      data-message-id={m().id}
      data-chat-message-id={m().id}
      data-state={m().state}
      classList={{ "message--live": room() > 0, "message--found": props.found }}
      tabindex={props.found ? -1 : undefined}
      style={room() > 0 ? { height: `${room()}px` } : undefined}
    >
      <div class="message__body" ref={ref}>
        <Show
          when={m().role === "assistant"}
          fallback={
            <>
              <Show when={attachmentsOnly(m())} fallback={<Markdown text={m().content ?? ""} />}>
                <div class="markdown message__note">
                  <p>读取并处理这些附件。</p>
                </div>
              </Show>
              <Show when={(m().attachments ?? []).length > 0}>
                <ul class="attachments">
                  <For each={m().attachments}>{(a: Json) => <AttachmentChip item={a} />}</For>
                </ul>
              </Show>
              <Show when={props.rollback && m().role === "user" && m().id}>
                <Rollback messageId={m().id} busy={!!props.busy} rollback={props.rollback!} errorText={props.errorText} />
              </Show>
            </>
          }
        >
          {/* First: the steps and text that come after the question go under it, never moving its buttons. */}
          <For each={pendingPromptsOf(m(), props.prompts)}>
            {(p) => <PromptCard prompt={p} resolve={props.resolve} errorText={props.errorText} />}
          </For>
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
            <For each={items()}>{(it) => <Item item={it} ended={ended()} />}</For>
          </Show>
          <Show when={m().verificationVerdict || m().verificationSummary}>
            <div class="verification" data-verdict={m().verificationVerdict}>
              <strong>{m().verificationVerdict}</strong> {m().verificationSummary}
            </div>
          </Show>
          <Show when={m().changeSet?.id && (m().changeSet?.files ?? []).length > 0}>
            <ChangeSet set={m().changeSet} />
          </Show>
          <Show when={m().state === "failed"}>
            {/* A reply the user ended is no fault: its status line says what was done. */}
            <div
              class="message__error"
              classList={{ "message__error--ended": endedByUser(m()) !== "" }}
              role={endedByUser(m()) ? undefined : "alert"}
            >
              <Show when={!endedByUser(m())}>
                <span>回复未完成</span>
              </Show>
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
        <Show
          when={
            props.capture &&
            m().role === "assistant" &&
            m().state === "completed" &&
            items().some((it: Json) => it?.kind === "agent_message" && String(it?.text ?? "").trim())
          }
        >
          <button type="button" class="message__capture" onClick={() => props.capture?.(m().id)}>
            采集
          </button>
        </Show>
      </div>
    </article>
  );
}

const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

const keyOf = (m: Json, i: number): string => (typeof m?.id === "string" && m.id ? m.id : `#${i}`);

// Only the messages on screen, and a screen's height either side, are in the DOM
// (see transcript_window.ts). The view stays at the newest text while the user is
// at the bottom; once they scrolled up to read, the message at the top of the view
// stays where it is whatever grows or is measured above or below it.
export function Transcript(props: TranscriptProps) {
  let scroller!: HTMLDivElement;
  let list: HTMLDivElement | undefined;
  const heights = new Heights();
  let gap = 12;
  let pinned = true;
  let placed = 0; // the scroll position this component last set
  let anchor: { key: string; offset: number } | null = null; // the view's top: a message and how far into it
  let firstKey = "";
  let observing = false; // inside the resize observer: the window must not change there
  let depth = 0;
  let changes = 0; // window changes in this task
  let frameAsked = false;
  let handAt = -Infinity; // when the user last moved the view by hand

  const raw = () => unwrap(props.messages) as Json[];
  const layout = () => {
    const keys = raw().map(keyOf);
    return { keys, offs: heights.offsets(keys, gap) };
  };
  const viewHeight = () => scroller?.clientHeight || window.innerHeight || 800;
  // Each step repaints the whole view (see useRoom); half a view keeps the newest
  // text below the view's middle with a third fewer steps than a third of one.
  const step = () => Math.max(120, Math.round(viewHeight() / 2));
  // Where the list's own coordinates start inside the scrolled content.
  const origin = () => (list && list.offsetParent === scroller ? list.offsetTop : 0);
  const top = (l: ReturnType<typeof layout>) => {
    const n = l.keys.length;
    if (pinned) return Math.max(0, l.offs[n] - gap - viewHeight());
    const at = anchor ? l.keys.indexOf(anchor.key) : -1;
    return at >= 0 ? l.offs[at] + anchor!.offset : scroller.scrollTop - origin();
  };
  const anchorAt = (l: ReturnType<typeof layout>, y: number) => {
    if (l.keys.length === 0) return null;
    const at = indexAt(l.offs, y);
    return { key: l.keys[at], offset: y - l.offs[at] };
  };

  const [win, setWin] = createSignal<TranscriptWindow>(
    chooseWindow(layout().offs, top(layout()), viewHeight(), { start: 0, end: 0, before: 0, after: 0 }),
    { equals: sameWindow },
  );
  const shown = createMemo(() => {
    const w = win();
    const all = props.messages;
    const out: Json[] = [];
    for (let i = w.start; i < Math.min(w.end, all.length); i++) out.push(all[i]);
    return out;
  });

  const observer =
    typeof ResizeObserver === "function"
      ? new ResizeObserver(() => {
          observing = true;
          try {
            settle();
          } finally {
            observing = false;
          }
        })
      : null;
  const watched = new Set<Element>();
  onCleanup(() => observer?.disconnect());

  // Reads what is rendered: heights of the shown messages, the gap between them.
  const measure = () => {
    if (!list) return;
    const w = win();
    const all = raw();
    const seen = new Set<Element>();
    for (let k = 0; k < list.children.length; k++) {
      const el = list.children[k] as HTMLElement;
      seen.add(el);
      if (observer && !watched.has(el)) {
        observer.observe(el);
        watched.add(el);
      }
      const i = w.start + k;
      if (i >= all.length) break;
      const key = keyOf(all[i], i);
      if (el.dataset.messageId && el.dataset.messageId !== all[i]?.id) continue;
      const h = el.offsetHeight;
      if (h > 0) heights.set(key, h);
    }
    for (const el of watched)
      if (!seen.has(el)) {
        observer?.unobserve(el);
        watched.delete(el);
      }
    const g = parseFloat(getComputedStyle(list).rowGap);
    if (Number.isFinite(g)) gap = g;
  };

  // Brings the window, the padding and the scroll position in line with what is
  // measured now; `scrolled` when the user moved the view.
  const settle = (scrolled = false) => {
    if (!scroller || depth > 4) return;
    depth++;
    try {
      measure();
      const l = layout();
      if (scrolled) {
        // Our own scroll to the end is reported a frame later, when more text may
        // have come; and the browser moves the view up itself when the content
        // shrinks (an ended reply's room, a settled card), even if it grows again
        // before the event. Only the user's own move up lets go of the end, however
        // small (a wheel's smooth scroll starts with a few pixels); a move to the end
        // takes it again.
        const at = scroller.scrollTop;
        const atEnd = scroller.scrollHeight - at - scroller.clientHeight < 48;
        const byHand = performance.now() - handAt < 1000;
        pinned = byHand && at < placed - 1 ? false : pinned || atEnd;
        anchor = anchorAt(l, at - origin());
      }
      const y = top(l);
      const current = win();
      let next = chooseWindow(l.offs, y, viewHeight(), current);
      if (observing && (next.start !== current.start || next.end !== current.end)) {
        // New messages may not appear inside the observer's callback; the next frame adds them.
        if (!frameAsked) {
          frameAsked = true;
          requestAnimationFrame(() => {
            frameAsked = false;
            settle();
          });
        }
        const n = l.keys.length;
        next = { start: current.start, end: Math.min(current.end, n), before: l.offs[current.start], after: l.offs[n] - l.offs[Math.min(current.end, n)] };
      }
      // The effect below settles again once the DOM follows; measuring what came in
      // may move the window once or twice more, never for long.
      if (!sameWindow(next, current) && changes < 8) {
        if (changes++ === 0) queueMicrotask(() => (changes = 0));
        setWin(next);
        return;
      }
      if (pinned) {
        scroller.scrollTop = scroller.scrollHeight;
      } else {
        const want = origin() + y;
        if (Math.abs(scroller.scrollTop - want) >= 1) scroller.scrollTop = want;
        anchor = anchorAt(l, y);
      }
      placed = scroller.scrollTop;
      heights.prune(l.keys);
    } finally {
      depth--;
    }
  };

  const markHand = () => {
    handAt = performance.now();
  };
  // Keys scroll the view that holds the selection too, while the focus is on the page itself.
  const onKey = (e: KeyboardEvent) => {
    if (SCROLL_KEYS.has(e.key) && !(e.target instanceof Element && e.target.closest("input, textarea, select, [contenteditable]")))
      markHand();
  };
  window.addEventListener("keydown", onKey);
  onCleanup(() => window.removeEventListener("keydown", onKey));

  // A new list, or messages added or removed: a new conversation opens at its end.
  createComputed(() => {
    const all = props.messages;
    const n = all.length;
    const first = n > 0 ? keyOf(all[0], 0) : "";
    untrack(() => {
      if (first !== firstKey) {
        firstKey = first;
        pinned = true;
        anchor = null;
      }
      const l = layout();
      setWin(chooseWindow(l.offs, top(l), viewHeight(), win()));
    });
  });
  createEffect(() => {
    win();
    untrack(() => settle());
  });

  // A message asked for (a search hit) becomes the view's top, with a little of what came
  // before it, however far back it is; it is marked and takes the focus.
  const [found, setFound] = createSignal("");
  createEffect(() => {
    const id = revealRequest();
    const n = props.messages.length;
    if (!id || !n) return;
    untrack(() => {
      const at = raw().findIndex((m) => m?.id === id);
      if (at < 0) return;
      revealDone(id);
      pinned = false;
      anchor = { key: keyOf(raw()[at], at), offset: -Math.round(viewHeight() / 4) };
      handAt = performance.now();
      setFound(id);
      settle();
      const take = (tries: number) => {
        const el = [...(list?.children ?? [])].find((c) => (c as HTMLElement).dataset.chatMessageId === id) as HTMLElement | undefined;
        if (el) el.focus({ preventScroll: true });
        else if (tries > 0) requestAnimationFrame(() => take(tries - 1));
      };
      requestAnimationFrame(() => take(30));
    });
  });
  // Another conversation: the mark stays with the one it was made in.
  createComputed(on(() => (props.messages.length ? keyOf(props.messages[0], 0) : ""), () => setFound(""), { defer: true }));

  return (
    <div
      class="transcript"
      role="log"
      aria-live="polite"
      data-messages={props.messages.length}
      ref={scroller}
      onScroll={() => settle(true)}
      onWheel={markHand}
      onTouchMove={markHand}
      onPointerDown={(e) => {
        // The scroll bar: a press on the view itself, past its content's width.
        if (e.target === scroller && e.offsetX >= scroller.clientWidth) markHand();
      }}
    >
      <Show when={props.messages.length > 0} fallback={<p class="muted transcript__empty">开始一段新对话</p>}>
        <div
          class="transcript__list"
          ref={(el) => {
            list = el;
            if (observer) observer.observe(scroller);
          }}
          style={{ "padding-top": `${win().before}px`, "padding-bottom": `${win().after}px` }}
        >
          <For each={shown()}>
            {(m, i) => (
              <Message message={m} last={win().start + i() === props.messages.length - 1} step={step} found={found() === m?.id} {...props} />
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}
