// The recorder panel, the status pill shown while it is collapsed, and the saved notice.
import { ChevronDown, ChevronRight, Circle, Monitor, RefreshCw, Square, Video, X } from "lucide-solid";
import { createEffect, createSignal, For, onCleanup, Show } from "solid-js";
import { floating } from "../../app/modal";
import { layer } from "../../app/layer";
import type { Recorder } from "./controller";
import {
  durationText,
  isActive,
  phaseLabel,
  recorderMessage,
  type RecordingSession,
  type RecordingSource,
  splitSourceName,
} from "./model";
import "./recording.css";

export interface RecorderHostProps {
  recorder: Recorder;
  onViewRecordings: () => void;
}

const SAVED_NOTICE_MS = 8000;

function remaining(s: RecordingSession, now: number): number {
  return Math.max(0, Math.ceil((Date.parse(s.countdown_until) - now) / 1000));
}

export function RecorderHost(props: RecorderHostProps) {
  const r = props.recorder;
  const [now, setNow] = createSignal(Date.now());
  const tick = setInterval(() => setNow(Date.now()), 250);
  onCleanup(() => clearInterval(tick));

  createEffect(() => {
    if (!r.saved()) return;
    const t = setTimeout(() => r.setSaved(false), SAVED_NOTICE_MS);
    onCleanup(() => clearTimeout(t));
  });

  const active = () => isActive(r.session());
  const stopping = () => ["stopping", "finalizing"].includes(r.session()?.phase ?? "");
  const clock = (s: RecordingSession) => (s.phase === "countdown" ? `${remaining(s, now())}` : durationText(s.duration));

  return (
    <>
      <Show when={r.open()}>
        <RecorderPanel recorder={r} clock={clock} onViewRecordings={props.onViewRecordings} />
      </Show>
      <Show when={!r.open() && active() && r.session()}>
        {(s) => (
          <div class="rec-pill" data-phase={s().phase} role="status" ref={floating}>
            <button type="button" class="rec-pill__open" onClick={() => r.setOpen(true)}>
              <Circle size={10} class="rec-live" />
              <span>{phaseLabel(s().phase)}</span>
              <span class="rec-pill__clock">{clock(s())}</span>
              <span class="rec-pill__target">{s().target}</span>
            </button>
            <button type="button" class="rec-pill__stop" disabled={r.busy() || stopping()} onClick={() => void r.stop()}>
              <Square size={12} />
              <span>停止</span>
            </button>
          </div>
        )}
      </Show>
      <Show when={r.saved()}>
        <div class="rec-saved" role="status" ref={floating}>
          <Video size={14} />
          <span>录像已保存</span>
          <button
            type="button"
            onClick={() => {
              r.setSaved(false);
              props.onViewRecordings();
            }}
          >
            查看记录
          </button>
          <button type="button" class="rec-icon" aria-label="关闭" onClick={() => r.setSaved(false)}>
            <X size={14} />
          </button>
        </div>
      </Show>
    </>
  );
}

function RecorderPanel(props: {
  recorder: Recorder;
  clock: (s: RecordingSession) => string;
  onViewRecordings: () => void;
}) {
  const r = props.recorder;
  const [more, setMore] = createSignal(false);
  const active = () => isActive(r.session());
  const shown = () => r.sources().filter((s) => s.kind === r.kind());
  const chosen = () => r.sources().find((s) => s.id === r.selected());
  const permissionError = () => r.error().includes("permission");
  const reasonText = () => {
    const s = r.session();
    if (r.error()) return r.error();
    if (s?.reason && (!r.configuring() || s.phase === "failed" || s.phase === "interrupted")) return s.reason;
    return "";
  };
  const stopLabel = (phase: string) =>
    phase === "countdown" ? "取消倒计时" : phase === "stopping" || phase === "finalizing" ? "正在保存" : "停止并保存";

  return (
    <section
      class="rec-panel"
      role="dialog"
      aria-label="录屏"
      ref={(el) => layer(el, { close: () => r.setOpen(false), inside: (t) => !!(t as Element | null)?.closest?.(".composer__record, .rec-dialog-backdrop") })}
    >
      <header class="rec-panel__head">
        <div>
          <h2>录屏</h2>
          <p class="muted">选择画面，开始录制</p>
        </div>
        <button type="button" class="rec-icon" aria-label="收起" onClick={() => r.setOpen(false)}>
          <ChevronDown size={16} />
        </button>
      </header>

      <Show when={!r.supported()}>
        <div class="rec-empty">
          <Show
            when={r.busy()}
            fallback={
              <>
                <strong>当前无法录屏</strong>
                <p class="muted">{recorderMessage(r.error()) || "需要 X11 桌面会话。"}</p>
              </>
            }
          >
            <strong>正在准备录屏</strong>
            <p class="muted">正在读取本机录制能力…</p>
          </Show>
        </div>
      </Show>

      <Show when={r.supported() && !active()}>
        <div class="rec-kinds">
          <div class="rec-switch" role="tablist">
            <button type="button" classList={{ active: r.kind() === "screen" }} onClick={() => r.setKind("screen")}>
              屏幕
            </button>
            <button type="button" classList={{ active: r.kind() === "window" }} onClick={() => r.setKind("window")}>
              窗口
            </button>
          </div>
          <button type="button" class="rec-text-button" disabled={r.busy()} onClick={() => void r.loadSources()}>
            <RefreshCw size={12} />
            <span>刷新</span>
          </button>
        </div>
        <Show
          when={shown().length > 0}
          fallback={
            <div class="rec-empty">
              <Show
                when={!r.busy()}
                fallback={<p class="muted">正在查找录制来源</p>}
              >
                <Show when={permissionError()} fallback={<p class="muted">还没有可用的录制来源</p>}>
                  <p class="muted">先开启屏幕录制权限</p>
                  <button type="button" onClick={() => void r.allowPermission()}>
                    授予录屏权限
                  </button>
                </Show>
              </Show>
            </div>
          }
        >
          <ul class="rec-sources">
            <For each={shown()}>{(s) => <SourceRow source={s} selected={r.selected() === s.id} pick={r.setSelected} />}</For>
          </ul>
        </Show>
        <Show when={chosen()?.thumbnail}>
          <img class="rec-preview" src={chosen()!.thumbnail} alt="" />
        </Show>
        <button type="button" class="rec-more" onClick={() => setMore(!more())}>
          <Show when={more()} fallback={<ChevronRight size={12} />}>
            <ChevronDown size={12} />
          </Show>
          <span>更多选项</span>
        </button>
        <Show when={more()}>
          <div class="rec-options">
            <div class="rec-option">
              <span>保存位置</span>
              <code class="rec-folder">{r.folder() || "视频 / KYN Recordings"}</code>
              <button type="button" class="rec-text-button" disabled={r.busy()} onClick={() => void r.chooseFolder()}>
                更改
              </button>
            </div>
            <label class="rec-option">
              <span>录入鼠标</span>
              <input type="checkbox" role="switch" checked={r.cursor()} onChange={(e) => r.setCursor(e.currentTarget.checked)} />
            </label>
            <p class="muted">录制无声视频。麦克风与系统声音尚未支持。</p>
          </div>
        </Show>
      </Show>

      <Show when={active() && r.session()}>
        {(s) => (
          <div class="rec-live-box" data-phase={s().phase}>
            <span class="rec-badge" classList={{ live: s().phase === "recording" }}>
              {phaseLabel(s().phase)}
            </span>
            <span class="rec-clock">{props.clock(s())}</span>
            <span class="rec-target">{s().target}</span>
            <p class="muted">
              {s().phase === "countdown"
                ? "倒计时结束后开始录制"
                : s().phase === "stopping" || s().phase === "finalizing"
                  ? "正在保存视频，请稍候…"
                  : "录制持续进行，收起面板也不会停止"}
            </p>
          </div>
        )}
      </Show>

      <Show when={reasonText()}>
        <p class="rec-notice" role="alert">
          {recorderMessage(reasonText())}
        </p>
        <details class="rec-diagnostics">
          <summary>诊断信息</summary>
          <code>{reasonText()}</code>
          <Show when={r.session()?.temporary}>
            <code>{r.session()!.temporary}</code>
          </Show>
        </details>
      </Show>

      <footer class="rec-panel__foot">
        <Show
          when={active() && r.session()}
          fallback={
            <>
              <button type="button" class="rec-text-button" onClick={props.onViewRecordings}>
                录制记录
              </button>
              <span class="muted">无声 · 3 秒倒计时 · 加入输入框</span>
              <button
                type="button"
                class="rec-start"
                disabled={r.busy() || !r.supported() || !r.selected() || permissionError()}
                onClick={() => void r.start()}
              >
                <Circle size={12} />
                <span>开始录制</span>
              </button>
            </>
          }
        >
          {(s) => (
            <>
              <span class="muted">保存在本机</span>
              <span class="muted">MP4 / H.264</span>
              <span class="muted">停止后完成保存，不会丢弃已录内容</span>
              <button
                type="button"
                class="rec-stop"
                disabled={r.busy() || s().phase === "stopping" || s().phase === "finalizing"}
                onClick={() => void r.stop()}
              >
                <Square size={12} />
                <span>{stopLabel(s().phase)}</span>
              </button>
            </>
          )}
        </Show>
      </footer>
    </section>
  );
}

function SourceRow(props: { source: RecordingSource; selected: boolean; pick: (id: string) => void }) {
  const parts = () => splitSourceName(props.source);
  return (
    <li>
      <button
        type="button"
        class="rec-source"
        classList={{ selected: props.selected }}
        aria-pressed={props.selected}
        data-source-id={props.source.id}
        onClick={() => props.pick(props.source.id)}
      >
        <Show when={props.source.thumbnail} fallback={<Monitor size={28} />}>
          <img src={props.source.thumbnail} alt="" />
        </Show>
        <span class="rec-source__text">
          {/* A window's application and title are its own; a display's are the interface's. */}
          <strong translate={props.source.kind === "screen" ? undefined : "no"}>{parts().title || parts().app}</strong>
          <span class="muted" translate={props.source.kind === "screen" ? undefined : "no"}>
            {parts().app}
          </span>
        </span>
      </button>
    </li>
  );
}
