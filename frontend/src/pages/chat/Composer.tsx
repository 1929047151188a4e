// The message composer: text, attachments, reasoning level, send and stop.
import { createEffect, createSignal, For, onCleanup, Show } from "solid-js";
import { AttachmentPills } from "../attachments/Attachments";
import { useComposerIntake } from "../attachments/intake";
import { type AttachmentItem, itemsFromPaths, mergeAttachments } from "../attachments/model";
import { quoteText } from "../workspace/captures";
import { clearQuotes, quoted, unquoteCapture } from "../workspace/quotes";
import type { Client } from "../../bridge/client";
import type { BootstrapState } from "../../bridge/state";
import { ComposerTools } from "../models/ComposerTools";
import { OPEN_EVENT as OPEN_RECORDER } from "../recording/controller";
import { takeRecordings } from "../recording/offer";
import { type Budget, budgetAllowsSend, createBudgetWatcher } from "./budget";

export const REASONING_LEVELS = [
  { value: "off", label: "关闭推理" },
  { value: "low", label: "低" },
  { value: "medium", label: "中" },
  { value: "high", label: "高" },
] as const;

export interface ComposerProps {
  model: string;
  running: boolean;
  reasoningLevel: string;
  budget: (model: string, text: string) => Promise<unknown>;
  pickAttachments: () => Promise<unknown>;
  // A screenshot imported as an attachment: its path.
  screenshot?: () => Promise<string>;
  send: (text: string, attachments: string[], level: string) => Promise<unknown>;
  stop: () => Promise<unknown>;
  errorText: (err: unknown) => string;
  // The model chip, the mode control and the usage need the state and the client.
  tools?: { state: BootstrapState | null; client: Client; sessionId: string };
}

export function Composer(props: ComposerProps) {
  const [text, setText] = createSignal("");
  const [attachments, setAttachments] = createSignal<AttachmentItem[]>([]);
  const [level, setLevel] = createSignal(props.reasoningLevel || "off");
  const [budget, setBudget] = createSignal<Budget>({ state: "pending" });
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");
  const watcher = createBudgetWatcher(props.budget, setBudget, props.errorText);
  createEffect(() => watcher.update(props.model, text()));
  onCleanup(() => watcher.stop());

  const intake = useComposerIntake(attachments, setAttachments, setError);
  const canSend = () =>
    !busy() && !props.running && (text().trim() !== "" || attachments().length > 0) && budgetAllowsSend(budget());

  const act = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError("");
    try {
      await work();
      return true;
    } catch (err) {
      setError(props.errorText(err));
      return false;
    } finally {
      setBusy(false);
    }
  };
  // Enter pressed before the estimate for the text came back is kept and honoured
  // once it arrives, instead of being dropped.
  const [queued, setQueued] = createSignal(false);
  createEffect(() => {
    if (queued() && budget().state !== "pending") {
      setQueued(false);
      void send();
    }
  });
  const send = async () => {
    if (budget().state === "pending" && !busy() && !props.running && text().trim() !== "") {
      setQueued(true);
      return;
    }
    if (!canSend()) return;
    const sent = text();
    // Quoted captures go before the text; like the draft they stay until the send succeeded.
    const full = quoted().length ? quoteText(quoted(), sent) : sent;
    if (await act(() => props.send(full, attachments().map((a) => a.path), level()))) {
      if (text() === sent) setText("");
      setAttachments([]);
      clearQuotes();
    }
  };
  const pick = () => intake.pick(props.pickAttachments);
  // A finished recording started from this window joins the draft, unless a send is under way.
  onCleanup(
    takeRecordings((path) => {
      if (busy()) return false;
      setAttachments(mergeAttachments(attachments(), itemsFromPaths([path])));
      return true;
    }),
  );
  const screenshot = async () => {
    if (!props.screenshot) return;
    setError("");
    try {
      const path = await props.screenshot();
      if (path) setAttachments(mergeAttachments(attachments(), itemsFromPaths([path])));
    } catch (err) {
      setError(props.errorText(err) || "屏幕截图失败");
    }
  };

  const budgetNote = () => {
    const b = budget();
    if (b.state === "over") return "输入超出模型上限";
    if (b.state === "error") return b.text;
    return "";
  };
  // Counts stand apart from the note so the note translates as a whole text.
  const tokens = () => {
    const b = budget();
    if (b.state === "unlimited") return `${b.estimated} tokens`;
    return b.state === "ok" || b.state === "over" ? `${b.estimated} / ${b.limit} tokens` : "";
  };

  return (
    <form
      class="composer"
      data-file-drop-target
      data-composer-dropzone="chat-composer"
      onPaste={(e) => void intake.onPaste(e)}
      onDragOver={intake.onDragOver}
      onDrop={intake.onDrop}
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <Show when={quoted().length > 0}>
        <div class="composer__quotes" aria-label="引用的采集">
          <For each={quoted()}>
            {(q) => (
              <span class="composer__quote" data-quote-id={q.id}>
                {q.title}
                <button type="button" aria-label="移除引用" onClick={() => unquoteCapture(q.id)}>
                  ×
                </button>
              </span>
            )}
          </For>
        </div>
      </Show>
      <Show when={attachments().length > 0}>
        <AttachmentPills items={attachments()} setItems={setAttachments} />
      </Show>
      <textarea
        class="composer__input"
        placeholder="输入消息，Enter 发送，Shift+Enter 换行"
        value={text()}
        onInput={(e) => {
          setQueued(false);
          setText(e.currentTarget.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
            e.preventDefault();
            void send();
          }
        }}
      />
      <div class="composer__bar">
        <button type="button" class="composer__attach" disabled={busy()} onClick={() => void pick()}>
          添加附件
        </button>
        <Show when={props.screenshot}>
          <button type="button" class="composer__screenshot" disabled={busy()} onClick={() => void screenshot()}>
            屏幕截图
          </button>
        </Show>
        <button type="button" class="composer__record" onClick={() => window.dispatchEvent(new Event(OPEN_RECORDER))}>
          录屏
        </button>
        <label class="composer__level">
          <span>推理强度</span>
          <select value={level()} onChange={(e) => setLevel(e.currentTarget.value)}>
            <For each={REASONING_LEVELS}>{(l) => <option value={l.value}>{l.label}</option>}</For>
          </select>
        </label>
        <span class="composer__budget" data-state={budget().state}>
          <span class="composer__note">{budgetNote()}</span>
          <span class="composer__tokens">{tokens()}</span>
        </span>
        <Show
          when={props.running}
          fallback={
            <button type="submit" class="composer__send" disabled={!canSend()}>
              发送
            </button>
          }
        >
          <button type="button" class="composer__stop" disabled={busy()} onClick={() => void act(props.stop)}>
            停止
          </button>
        </Show>
      </div>
      <Show when={props.tools}>{(t) => <ComposerTools state={t().state} client={t().client} sessionId={t().sessionId} />}</Show>
      <Show when={error()}>
        <p class="error-text" role="alert">
          {error()}
        </p>
      </Show>
    </form>
  );
}
