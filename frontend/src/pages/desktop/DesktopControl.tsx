// Desktop control in the page: the strip at the application root while control is on or
// changing, and the settings group with the switch and the per-activation image consent.
// Both share one store, so a change made in one shows at once in the other.

import { Monitor, Power } from "lucide-solid";
import { createEffect, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { hasDesktopRuntime, type RuntimeEvent, subscribe } from "../../bridge/runtime";
import { createDesktopControlStore, type DesktopControlStore } from "./store";
import "./desktop.css";

export const DESKTOP_CONTROL_EVENT = "kyn:bridge:desktop-control";
export const REFRESH_MS = 2000;

const TEXT = {
  title: "让 AI 操作桌面",
  beta: "测试版",
  platform: "桌面应用 · 实验性功能",
  description: "开启后，AI 可根据你的任务自动查找并选择可操作的后台窗口。",
  toggle: "允许 AI 桌面控制",
  toggleHelp: "关闭后，所有聊天都无法继续控制桌面。",
  off: "已关闭",
  on: "已开启",
  enabling: "正在检查权限并开启…",
  disabling: "正在关闭所有桌面控制…",
  uncertain: "暂时无法确认控制状态，请关闭后重试。",
  checking: "正在检查可用性…",
  unavailable: "仅支持受支持的桌面应用，网页预览无法控制桌面。",
  permission: "需要开启系统的辅助功能（无障碍）支持并允许 KYN。",
  safety:
    "仅通过辅助功能操作后台窗口，不移动系统鼠标或向前台输入。目标应用可能自行切换焦点；检测到后会停止操作。",
  reset: "每次启动默认关闭。请保持目标窗口未最小化；不支持的控件会明确报错。",
  target: "当前目标",
  turnOff: "关闭桌面控制",
  dismiss: "知道了",
  status: "桌面控制状态",
  blocked: "暂不可用",
  imageConsent: "本次开启时，允许将选中的窗口截图发送给当前 AI 模型",
  imageHelp:
    "可选，默认关闭。需要另行授予屏幕截取权限。包含安全输入框或无法完整检查的窗口会拒绝截图；其他可见内容也可能包含敏感信息。关闭桌面控制后图像授权失效。",
  imagesEnabled: "本次已授权窗口截图，可发送给当前模型。",
};

const REASONS: Record<string, string> = {
  "desktop_host.capture_permission_required": "截图需要单独图像授权和屏幕截取权限，请检查后重新开启。",
  "desktop_host.capture_sensitive": "窗口包含安全控件或无法完整检查，已拒绝截图并停止。",
  "desktop_host.capture_identity": "无法确认截图窗口身份或窗口已变化，已停止。",
  "desktop_host.permission_required": "需要辅助功能权限。请开启系统的辅助功能支持，然后重新开启。",
  "desktop_host.unsupported": "此平台暂不支持桌面控制。",
  "desktop_host.core_unavailable": "AI 内核暂不可用，请稍后重新开启。",
  "desktop_host.ax_failure": "无法访问辅助功能，请检查权限后重新开启。",
  "desktop_host.target_foreground": "目标窗口已切到前台，操作已停止。",
  "desktop_host.target_minimized": "目标窗口已最小化，操作已停止。",
  "desktop_host.action_uncertain": "无法确认操作结果，已停止。请检查目标应用后重试。",
};
const OTHER_REASON = "桌面控制暂不可用，请关闭后重试。";

export function reasonText(reason: string): string {
  return REASONS[reason] ?? OTHER_REASON;
}

let shared: { client: Client; store: DesktopControlStore } | null = null;

// The one store of the front end, over the client's switch calls.
export function desktopControlFor(client: Client): DesktopControlStore {
  if (!shared || shared.client !== client) {
    const store = createDesktopControlStore({
      status: () => client.desktopControlStatus(),
      enable: () => client.desktopControlEnable(),
      enableWithCapture: () => client.desktopControlEnableWithCapture(),
      disable: () => client.desktopControlDisable(),
    });
    shared = { client, store };
  }
  return shared.store;
}

function phaseText(store: DesktopControlStore): string {
  const p = store.phase();
  if (p === "enabling") return TEXT.enabling;
  if (p === "disabling") return TEXT.disabling;
  if (p === "uncertain") return TEXT.uncertain;
  return "";
}

// Why control is not doing anything: the state's reason while on, or the reason it
// switched itself off with.
function stripReason(store: DesktopControlStore): string {
  const reason = store.state().reason || store.stopped();
  return reason ? reasonText(reason) : "";
}

export function DesktopControlStrip(props: { client: Client; available?: boolean }) {
  const store = desktopControlFor(props.client);
  const available = () => props.available ?? hasDesktopRuntime();
  onMount(() => {
    if (!available()) return;
    const off = subscribe(DESKTOP_CONTROL_EVENT, (ev: RuntimeEvent) => store.receive(ev.data));
    void store.refresh();
    const timer = setInterval(() => {
      if (store.visible()) void store.refresh();
    }, REFRESH_MS);
    onCleanup(() => {
      off();
      clearInterval(timer);
    });
  });
  return (
    <Show when={available() && store.visible()}>
      <section class="desktop-ai-strip" aria-label={TEXT.status}>
        <Monitor size={13} />
        <span class="desktop-ai-strip__status">
          <Show when={phaseText(store) || stripReason(store)} fallback={<>
            <span>{TEXT.toggle}</span> · <span>{TEXT.on}</span>
          </>}>
            {phaseText(store) || stripReason(store)}
          </Show>
        </span>
        <Show when={store.state().target_title}>
          <span class="desktop-ai-strip__target">{store.state().target_title}</span>
        </Show>
        <Show when={store.error()}>
          <span class="desktop-ai-strip__error" role="alert">
            {store.error()}
          </span>
        </Show>
        <Show
          when={store.canDisable()}
          fallback={
            <button type="button" class="desktop-ai-strip__off" onClick={() => store.dismiss()}>
              {TEXT.dismiss}
            </button>
          }
        >
          <button
            type="button"
            class="desktop-ai-strip__off"
            disabled={store.phase() === "disabling"}
            onClick={() => void store.disable()}
          >
            <Power size={12} /> {TEXT.turnOff}
          </button>
        </Show>
      </section>
    </Show>
  );
}

export function DesktopControlSection(props: { client: Client; available?: boolean }) {
  const store = desktopControlFor(props.client);
  const available = () => props.available ?? hasDesktopRuntime();
  const [consent, setConsent] = createSignal(false);
  onMount(() => {
    if (available()) void store.refresh();
  });
  // Consent is given per activation: it goes when control does.
  createEffect(
    on(store.enabled, (now, before) => {
      if (before && !now) setConsent(false);
    }),
  );

  const statusText = () => {
    if (!available()) return TEXT.unavailable;
    const p = phaseText(store);
    if (p) return p;
    if (!store.loaded()) return TEXT.checking;
    const s = store.state();
    if (s.reason) return reasonText(s.reason);
    if (s.ready) return s.enabled ? TEXT.on : TEXT.off;
    return TEXT.blocked;
  };
  const switchOn = () => store.enabled() || store.phase() === "enabling";
  const switchDisabled = () =>
    !available() || store.phase() === "disabling" || (!store.loaded() && !store.canDisable());
  const flip = () => {
    if (store.canDisable()) {
      setConsent(false);
      void store.disable();
    } else void store.enable(consent() ? "window-image" : "accessibility");
  };

  return (
    <section class="settings-group desktop-control" data-section="desktop">
      <header class="desktop-control__head">
        <h2>{TEXT.title}</h2>
        <span class="desktop-control__beta">{TEXT.beta}</span>
      </header>
      <p class="settings-hint">{TEXT.description}</p>
      <p class="settings-hint">{TEXT.platform}</p>
      <div class="settings-row">
        <div class="settings-row__text">
          <span class="settings-row__label">{TEXT.toggle}</span>
          <span class="settings-row__desc">{TEXT.toggleHelp}</span>
        </div>
        <div class="settings-row__control">
          <button
            type="button"
            role="switch"
            class="settings-switch desktop-control__switch"
            aria-label={TEXT.toggle}
            aria-checked={switchOn()}
            disabled={switchDisabled()}
            onClick={flip}
          >
            <span class="settings-switch__knob" />
          </button>
        </div>
      </div>
      <div class="desktop-control__status" role="status">
        <span class="desktop-control__dot" data-lit={store.enabled() && store.phase() === "idle"} />
        <span>{statusText()}</span>
      </div>
      <Show when={store.error()}>
        <p class="settings-error" role="alert">
          {store.error()}
        </p>
      </Show>
      <Show when={store.enabled() && store.state().target_title}>
        <p class="desktop-control__target">
          {TEXT.target}: {store.state().target_title}
        </p>
      </Show>
      <Show when={store.enabled() && store.state().capture_allowed}>
        <p class="desktop-control__images">{TEXT.imagesEnabled}</p>
      </Show>
      <label class="desktop-control__consent">
        <input
          type="checkbox"
          checked={consent()}
          disabled={store.canDisable()}
          onChange={(e) => setConsent(e.currentTarget.checked)}
        />
        <span>{TEXT.imageConsent}</span>
      </label>
      <p class="settings-hint">{TEXT.imageHelp}</p>
      <ul class="desktop-control__notes">
        <li>{TEXT.permission}</li>
        <li>{TEXT.safety}</li>
        <li>{TEXT.reset}</li>
      </ul>
    </section>
  );
}
