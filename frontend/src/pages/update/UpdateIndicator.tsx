// The update button of the title bar and its card, and the installation confirmation.

import { createEffect, createSignal, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import { Download, X } from "lucide-solid";
import { layer } from "../../app/layer";
import { type Language, translate } from "../../i18n/translate";
import { updateErrorText } from "./errors";
import { formatBytes, renderReleaseNotes } from "./notes";
import { installMessage, normalizeVersion, type UpdateStore } from "./store";
import "./update.css";

const RADIUS = 12.5;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const clampPercent = (p: number) => Math.min(100, Math.max(0, Number.isFinite(p) ? p : 0));

export function ringOffset(stage: string, percent: number): number {
  if (stage === "ready") return 0;
  return CIRCUMFERENCE * (1 - clampPercent(percent) / 100);
}

export function indicatorLabel(stage: string, percent: number, version: string, language: Language): string {
  switch (stage) {
    case "downloading":
      return translate(language, "下载中 {percent}%", { percent: Math.round(clampPercent(percent)) });
    case "verifying":
      return translate(language, "校验中…");
    case "ready":
      return translate(language, "更新已就绪");
    case "failed":
      return translate(language, "下载失败");
    default:
      return translate(language, "新版本 {version}", { version });
  }
}

export function ConfirmDialog(props: { updates: UpdateStore; language: Language }) {
  return (
    <Show when={props.updates.confirmRequest()}>
      {(req) => {
        return (
          <div class="update-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && req().answer(false)}>
            <div class="update-dialog" role="dialog" aria-modal="true" aria-label={req().title} ref={(el) => layer(el, { close: () => req().answer(false), modal: true })}>
              <h2>{req().title}</h2>
              <p>{installMessage(props.language, req().version)}</p>
              <div class="update-dialog__actions">
                <button type="button" onClick={() => req().answer(false)}>
                  {req().cancel}
                </button>
                <button type="button" class="update-primary" onClick={() => req().answer(true)}>
                  {req().confirm}
                </button>
              </div>
            </div>
          </div>
        );
      }}
    </Show>
  );
}

export function UpdateIndicator(props: { updates: UpdateStore; language: Language }) {
  const u = props.updates;
  const [open, setOpen] = createSignal(false);
  const [pinned, setPinned] = createSignal(false);
  let anchor: HTMLDivElement | undefined;
  let leaveTimer: ReturnType<typeof setTimeout> | undefined;
  let autoOpened = "";

  const stage = () => u.download().stage;
  const percent = () => u.download().percent;
  const version = () => u.shownVersion();
  const close = () => {
    setOpen(false);
    setPinned(false);
  };

  // A new version, not dismissed, opens the card once.
  createEffect(() => {
    const i = u.info();
    const v = normalizeVersion(i?.latestVersion);
    if (!i?.hasUpdate || !v || stage() !== "idle" || v === u.dismissed() || v === autoOpened) return;
    autoOpened = v;
    setOpen(true);
    setPinned(true);
  });

  onMount(() => {
    const onPointer = (e: PointerEvent) => {
      if (pinned() && anchor && !anchor.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && pinned() && close();
    window.addEventListener("pointerdown", onPointer);
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", close);
    onCleanup(() => {
      window.removeEventListener("pointerdown", onPointer);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", close);
      clearTimeout(leaveTimer);
    });
  });

  const errorShown = () => updateErrorText(u.download().error || u.error(), "update");

  return (
    <>
      <Show when={u.indicatorVisible()}>
        <div
          class="update-indicator"
          ref={anchor}
          onMouseEnter={() => {
            clearTimeout(leaveTimer);
            setOpen(true);
          }}
          onMouseLeave={() => {
            if (pinned()) return;
            leaveTimer = setTimeout(() => setOpen(false), 350);
          }}
        >
          <button
            type="button"
            class="update-indicator__button"
            data-stage={stage()}
            aria-expanded={open()}
            onClick={() => {
              const pin = !pinned();
              setPinned(pin);
              setOpen(pin);
            }}
          >
            <Show
              when={stage() === "idle"}
              fallback={
                <svg class="update-ring" classList={{ "update-ring--spin": stage() === "verifying" }} viewBox="0 0 30 30" aria-hidden="true">
                  <circle class="update-ring__track" cx="15" cy="15" r={RADIUS} />
                  <circle
                    class="update-ring__bar"
                    cx="15"
                    cy="15"
                    r={RADIUS}
                    stroke-dasharray={String(CIRCUMFERENCE)}
                    stroke-dashoffset={String(ringOffset(stage(), percent()))}
                  />
                </svg>
              }
            >
              <span class="update-indicator__dot" aria-hidden="true" />
            </Show>
            <span>{indicatorLabel(stage(), percent(), version(), props.language)}</span>
          </button>
          <Show when={open()}>
            <div class="update-card" role="dialog" aria-label="软件更新">
              <Switch>
                <Match when={stage() === "idle"}>
                  <header class="update-card__head">
                    <strong>{version()} 新版本可用</strong>
                    <button type="button" class="update-card__close" aria-label="关闭更新提示" onClick={() => (u.dismiss(), close())}>
                      <X size={14} />
                    </button>
                  </header>
                  <Show
                    when={u.info()?.releaseNotes}
                    fallback={<p class="update-card__hint">点击「更新」自动下载并安装最新版本。</p>}
                  >
                    <div class="update-card__notes markdown-body" innerHTML={renderReleaseNotes(u.info()?.releaseNotes ?? "")} />
                  </Show>
                  <Show when={u.info()?.releaseUrl}>
                    <a class="update-card__link" href={u.info()?.releaseUrl} target="_blank" rel="noreferrer">
                      查看发布页 ↗
                    </a>
                  </Show>
                  <div class="update-card__actions">
                    <button type="button" onClick={() => (u.dismiss(), close())}>
                      暂不更新
                    </button>
                    <button type="button" class="update-primary" disabled={u.starting()} onClick={() => void u.startDownload()}>
                      <Download size={13} />
                      {u.starting() ? "准备中…" : "更新"}
                    </button>
                  </div>
                </Match>
                <Match when={stage() === "downloading"}>
                  <strong>{translate(props.language, "正在下载 {version}", { version: version() })}</strong>
                  <div class="update-bar">
                    <div class="update-bar__fill" style={{ width: `${percent()}%` }} />
                  </div>
                  <div class="update-card__meta">
                    <span>{percent()}%</span>
                    <span>
                      {formatBytes(u.download().receivedBytes)} / {formatBytes(u.download().totalBytes)}
                    </span>
                  </div>
                  <div class="update-card__actions">
                    <button type="button" onClick={() => void u.cancelDownload()}>
                      取消下载
                    </button>
                  </div>
                </Match>
                <Match when={stage() === "verifying"}>
                  <strong>校验中…</strong>
                  <div class="update-bar update-bar--endless">
                    <div class="update-bar__fill" />
                  </div>
                </Match>
                <Match when={stage() === "ready"}>
                  <strong>更新已就绪</strong>
                  <div class="update-card__actions">
                    <button type="button" class="update-primary" title={u.download().localPath} onClick={() => void u.install()}>
                      立即安装
                    </button>
                  </div>
                </Match>
                <Match when={stage() === "failed"}>
                  <strong>下载失败</strong>
                  <p class="update-card__error">{errorShown()}</p>
                  <div class="update-card__actions">
                    <button type="button" class="update-primary" disabled={u.starting()} onClick={() => void u.startDownload()}>
                      {u.starting() ? "重试中…" : "重试下载"}
                    </button>
                  </div>
                </Match>
              </Switch>
            </div>
          </Show>
        </div>
      </Show>
      <ConfirmDialog updates={u} language={props.language} />
    </>
  );
}
