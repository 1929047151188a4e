// The Chrome control block of the browser settings: whether the agent can drive
// the user's own Chrome, how many of its tasks run, and a way to stop them all.

import { createEffect, createResource, onCleanup, onMount, Show } from "solid-js";
import { Square } from "lucide-solid";
import type { Client } from "../../bridge/client";
import { chromeControlPlatform, createChromeControl, POLL_MS } from "./chrome_control";

export function ChromeControlSection(props: { client: Client; desktop: boolean }) {
  const [build] = createResource(async () => {
    try {
      return (await props.client.getBuildInfo()) as Record<string, unknown>;
    } catch {
      return null;
    }
  });
  const channel = () => String(build()?.update_channel ?? "");
  const dev = () => channel() === "dev";
  const active = () => dev() && props.desktop && chromeControlPlatform(navigator.userAgent, navigator.platform);
  const control = createChromeControl({
    status: () => props.client.chromeTabsStatus(),
    disconnect: () => props.client.chromeTabsDisconnect(),
    active,
  });
  onMount(() => {
    const timer = setInterval(() => void control.poll(), POLL_MS);
    onCleanup(() => {
      clearInterval(timer);
      control.dispose();
    });
  });
  // The first poll waits for the channel.
  let first = true;
  createEffect(() => {
    if (first && build.state === "ready") {
      first = false;
      void control.poll();
    }
  });

  return (
    <section class="settings-group browser-chrome" data-section="chrome-control">
      <h2>AI 操控日常浏览器</h2>
      <Show when={build.state === "ready"}>
        <Show
          when={dev()}
          fallback={
            <p class="settings-hint" role="status">
              当前版本暂不开放日常 Chrome 控制，可继续使用内嵌浏览器。
            </p>
          }
        >
          <p class="settings-hint">
            在对话中要求 AI 使用正常 Chrome。AI 会发起连接、创建彩色任务标签组，并沿用已有登录状态完成操作。本页不提供任务启动入口。
          </p>
          <div class="browser-chrome__status">
            <span role="status" data-status={control.status().enabled ? "running" : "idle"}>
              {!active() ? (
                "当前优先开放 Mac；Windows 完成实机测试后开放"
              ) : !control.status().available ? (
                "浏览器组件尚未安装完整，需要安装或更新"
              ) : control.status().enabled ? (
                <>
                  <span class="browser-chrome__count">{control.status().tasks}</span> <span>个 AI 浏览器任务</span>
                </>
              ) : (
                "等待 AI 发起任务"
              )}
            </span>
            <Show when={control.status().enabled}>
              <button type="button" class="settings-button" disabled={control.stopping()} onClick={() => void control.stop()}>
                <Square size={12} />
                {control.stopping() ? "停止中…" : "停止浏览器任务"}
              </button>
            </Show>
          </div>
          <p class="settings-hint">
            需先安装 KYN 浏览器扩展。AI 请求连接时，在 Chrome 中确认。已批准的任务页面可被读取、截图和操作，内容会发送给当前模型；你可随时停止或断开。
          </p>
          <Show when={control.error()}>
            <p class="error-text" role="alert">
              {control.error()}
            </p>
          </Show>
        </Show>
      </Show>
    </section>
  );
}
