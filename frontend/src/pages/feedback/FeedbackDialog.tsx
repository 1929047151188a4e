import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { layer } from "../../app/layer";
import {
  type Attachment,
  type Category,
  CONTACT_LIMIT,
  MESSAGE_LIMIT,
  sendFeedback,
  takeFiles,
} from "./attachments";
import "./feedback.css";

const CATEGORIES: Array<{ id: Category; label: string; hint: string; placeholder: string }> = [
  { id: "problem", label: "问题", hint: "功能异常 / 体验不对", placeholder: "遇到了什么问题？怎么触发的？可直接粘贴截图" },
  { id: "suggestion", label: "建议", hint: "希望增加或改进", placeholder: "希望增加或改进什么？" },
  { id: "other", label: "其他", hint: "随便聊聊", placeholder: "想对我们说…" },
];

export interface FeedbackDialogProps {
  client: Client;
  onClose: () => void;
  feedbackURL: string; // the web page offered when sending fails
  version?: string;
  platform?: string;
}

export function FeedbackDialog(props: FeedbackDialogProps) {
  const [category, setCategory] = createSignal<Category>("problem");
  const [message, setMessage] = createSignal("");
  const [contact, setContact] = createSignal("");
  const [attachments, setAttachments] = createSignal<Attachment[]>([]);
  const [notice, setNotice] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [progress, setProgress] = createSignal("");
  const [error, setError] = createSignal("");
  const [done, setDone] = createSignal(false);
  let fileInput: HTMLInputElement | undefined;

  const release = (a: Attachment) => {
    if (a.previewURL) URL.revokeObjectURL?.(a.previewURL);
  };
  const preview = (file: Blob) => (typeof URL.createObjectURL === "function" ? URL.createObjectURL(file) : undefined);
  const add = (files: ArrayLike<File>) => {
    const r = takeFiles(attachments(), files, preview);
    setAttachments([...attachments(), ...r.added]);
    setNotice(r.message);
  };
  const remove = (id: string) => {
    const a = attachments().find((x) => x.id === id);
    if (a) release(a);
    setAttachments(attachments().filter((x) => x.id !== id));
  };
  const close = () => {
    if (busy()) return;
    attachments().forEach(release);
    props.onClose();
  };
  const onPaste = (e: ClipboardEvent) => {
    const files = e.clipboardData?.files;
    if (files && files.length) {
      e.preventDefault();
      add(files);
    }
  };
  const send = async () => {
    if (busy() || !message().trim()) return;
    setBusy(true);
    setError("");
    const r = await sendFeedback(
      props.client as any,
      { category: category(), message: message(), contact: contact(), env: navigator.userAgent, attachments: attachments() },
      setProgress,
    );
    setBusy(false);
    setProgress("");
    if (r.ok) setDone(true);
    else setError(r.error);
  };

  const placeholder = () => CATEGORIES.find((c) => c.id === category())!.placeholder;

  return (
    <div class="feedback-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div class="feedback-panel" role="dialog" aria-modal="true" aria-label="反馈" ref={(el) => layer(el, { close, modal: true, initial: ".feedback-message" })}>
        <Show
          when={!done()}
          fallback={
            <div class="feedback-thanks" data-state="done">
              <h2>已收到，感谢反馈！</h2>
              <p>我们会尽快处理；若留了联系方式，回复会直接找上门。</p>
              <button type="button" class="feedback-primary" onClick={close}>
                好的
              </button>
            </div>
          }
        >
          <h2>反馈</h2>
          <div class="feedback-categories" role="radiogroup">
            <For each={CATEGORIES}>
              {(c) => (
                <button
                  type="button"
                  role="radio"
                  aria-checked={category() === c.id}
                  data-category={c.id}
                  onClick={() => setCategory(c.id)}
                >
                  <strong>{c.label}</strong>
                  <span>{c.hint}</span>
                </button>
              )}
            </For>
          </div>
          <textarea
            class="feedback-message"
            maxLength={MESSAGE_LIMIT}
            placeholder={placeholder()}
            value={message()}
            onInput={(e) => setMessage(e.currentTarget.value)}
            onPaste={onPaste}
          />
          <input
            class="feedback-contact"
            maxLength={CONTACT_LIMIT}
            placeholder="联系方式（选填）"
            value={contact()}
            onInput={(e) => setContact(e.currentTarget.value)}
          />
          <div class="feedback-attachments">
            <For each={attachments()}>
              {(a) => (
                <div class="feedback-attachment" data-attachment={a.name}>
                  <Show when={a.previewURL} fallback={<span class="feedback-video">{a.video ? "视频" : "图片"}</span>}>
                    <img src={a.previewURL} alt={a.name} />
                  </Show>
                  <span>{a.name}</span>
                  <button type="button" aria-label="移除附件" onClick={() => remove(a.id)}>
                    ×
                  </button>
                </div>
              )}
            </For>
            <button type="button" data-action="add-files" disabled={busy()} onClick={() => fileInput?.click()}>
              添加图片或视频
            </button>
            <input
              ref={fileInput}
              type="file"
              hidden
              multiple
              accept="image/jpeg,image/png,image/gif,image/webp,video/mp4,video/webm,video/quicktime"
              onChange={(e) => {
                if (e.currentTarget.files) add(e.currentTarget.files);
                e.currentTarget.value = "";
              }}
            />
          </div>
          <Show when={notice()}>
            <p class="feedback-notice" data-notice>
              {notice()}
            </p>
          </Show>
          <p class="feedback-muted">
            将自动附带版本 {props.version || "dev"} 与平台 {props.platform || "unknown"}
          </p>
          <Show when={progress()}>
            <p class="feedback-muted" data-progress>
              {progress()}
            </p>
          </Show>
          <Show when={error()}>
            <p class="feedback-error" role="alert">
              {error()}{" "}
              <a href={props.feedbackURL} target="_blank" rel="noreferrer">
                改用网页反馈
              </a>
            </p>
          </Show>
          <footer class="feedback-actions">
            <button type="button" onClick={close} disabled={busy()}>
              取消
            </button>
            <button
              type="button"
              class="feedback-primary"
              data-action="send"
              disabled={busy() || !message().trim()}
              onClick={() => void send()}
            >
              发送反馈
            </button>
          </footer>
        </Show>
      </div>
    </div>
  );
}
