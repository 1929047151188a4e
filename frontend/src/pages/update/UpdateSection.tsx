// The "软件更新" section of the settings page.

import { createEffect, createSignal, Show } from "solid-js";
import { RefreshCw } from "lucide-solid";
import { type Language, translate } from "../../i18n/translate";
import { updateErrorText } from "./errors";
import { formatBytes } from "./notes";
import { currentUpdates, type UpdateStore } from "./store";
import "./update.css";

interface Band {
  title: string;
  retry: string;
  retrying: string;
  busy: boolean;
  raw: string;
  phase: "check" | "update";
  manualLink: boolean;
  run: () => void;
}

export function UpdateSection(props: { updates?: UpdateStore | null; language: Language }) {
  const u = props.updates ?? currentUpdates();
  if (!u) return <section class="settings-section update-section" />;
  const [details, setDetails] = createSignal(false);
  const stage = () => u.download().stage;

  // Becoming ready while the section is shown starts the installation (it asks first).
  let lastStage = "";
  createEffect(() => {
    const s = stage();
    if (s === "ready" && lastStage !== "ready") void u.install();
    lastStage = s;
  });

  const band = (): Band | null => {
    const info = u.info();
    if (info?.error)
      return {
        title: "暂时无法检查更新",
        retry: "重试",
        retrying: "检查中…",
        busy: u.checking(),
        raw: info.error,
        phase: "check",
        manualLink: false,
        run: () => void u.manualCheck(),
      };
    if (stage() === "failed" || (u.errorKind() === "start" && u.error()))
      return {
        title: "下载失败",
        retry: "重试下载",
        retrying: "重试中…",
        busy: u.starting(),
        raw: u.download().error || u.error(),
        phase: "update",
        manualLink: true,
        run: () => void u.startDownload(),
      };
    if (u.errorKind() === "install" && u.error())
      return {
        title: "安装失败",
        retry: "重试安装",
        retrying: "重试安装",
        busy: false,
        raw: u.error(),
        phase: "update",
        manualLink: true,
        run: () => void u.install(),
      };
    return null;
  };
  const manualURL = () => u.info()?.downloadUrl || u.info()?.releaseUrl || "";
  const t = (text: string, args?: Record<string, unknown>) => translate(props.language, text, args);

  return (
    <section class="settings-section update-section">
      <header class="settings-section__head">
        <h2>软件更新</h2>
      </header>
      <div class="settings-row" data-field="update-check">
        <div class="settings-row__text">
          <span class="settings-row__label">检查更新</span>
          <span class="settings-row__desc">应用会自动检查更新，你也可以手动检查。</span>
        </div>
        <div class="settings-row__control">
          <button type="button" class="update-check-button" disabled={u.checking()} onClick={() => void u.manualCheck()}>
            <RefreshCw size={13} />
            {u.checking() ? "检查中…" : u.info()?.error ? "重试" : "检查更新"}
          </button>
        </div>
      </div>
      <Show when={u.info() && !u.info()?.error}>
        <div class="update-status" data-stage={stage()}>
          <Show
            when={u.info()?.hasUpdate}
            fallback={
              <span>
                {u.info()?.latestVersion
                  ? t("已是最新版本（{version}）", { version: u.info()?.latestVersion })
                  : "已是最新版本"}
              </span>
            }
          >
            <Show when={stage() === "downloading"}>
              <div class="update-bar">
                <div class="update-bar__fill" style={{ width: `${u.download().percent}%` }} />
              </div>
              <span class="update-status__meta">
                {u.download().percent}% · {formatBytes(u.download().receivedBytes)} / {formatBytes(u.download().totalBytes)}
              </span>
              <button type="button" onClick={() => void u.cancelDownload()}>
                取消
              </button>
            </Show>
            <Show when={stage() === "verifying"}>
              <span>下载完成，正在校验完整性…</span>
            </Show>
            <Show when={stage() === "ready"}>
              <span>下载完成，正在启动安装器…</span>
            </Show>
            <Show when={stage() === "idle" || stage() === "failed"}>
              <span>{t("新版本 {version}", { version: u.shownVersion() })}</span>
              <button type="button" class="update-primary" disabled={u.starting()} onClick={() => void u.startDownload()}>
                {u.starting() ? "准备中…" : "更新"}
              </button>
            </Show>
          </Show>
        </div>
      </Show>
      <Show when={band()}>
        {(b) => (
          <div class="update-band" role="alert">
            <div class="update-band__head">
              <strong>{b().title}</strong>
              <button type="button" disabled={b().busy} onClick={() => b().run()}>
                {b().busy ? b().retrying : b().retry}
              </button>
            </div>
            <p>{updateErrorText(b().raw, b().phase)}</p>
            <div class="update-band__links">
              <button type="button" class="update-link" onClick={() => setDetails(!details())}>
                {details() ? "收起详情" : "查看详情"}
              </button>
              <Show when={b().manualLink && manualURL()}>
                <a class="update-link" href={manualURL()} target="_blank" rel="noreferrer">
                  手动下载 ↗
                </a>
              </Show>
            </div>
            <Show when={details()}>
              <pre class="update-band__raw">{b().raw}</pre>
            </Show>
          </div>
        )}
      </Show>
    </section>
  );
}
