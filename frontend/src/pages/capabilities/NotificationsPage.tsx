// The notification centre: the back end's notices, newest first, each dismissable.

import { For, Show } from "solid-js";
import { X } from "lucide-solid";
import type { Client } from "../../bridge/client";
import { type Language, translate } from "../../i18n/translate";
import { valueLabel } from "../../i18n/values";
import type { BootstrapState, Json } from "../../bridge/state";
import { createRunner, Empty, list, Pill, shortTime, tr } from "./common";

export const newestNotices = (state: BootstrapState | null): Json[] =>
  [...list(state?.notifications)].sort((a, b) => String(b.createdAt ?? "").localeCompare(String(a.createdAt ?? "")));

export function NotificationsPage(props: { state: BootstrapState | null; client: Client; language: Language }) {
  const notices = () => newestNotices(props.state);
  const runner = createRunner();
  return (
    <section class="chat-canvas cap-page" data-page="notifications">
      <header class="cap-head">
        <p class="cap-lead">运行中产生的提醒与降级提示。</p>
        <div class="cap-head__actions">
          <button
            type="button"
            data-action="notifications-clear"
            disabled={runner.busy() || !notices().length}
            onClick={() => void runner.run(() => props.client.clearNotifications(notices().map((n) => n.id)))}
          >
            全部清除
          </button>
        </div>
      </header>
      <Show when={runner.error()}>
        <p class="cap-error" role="alert">
          {runner.error()}
        </p>
      </Show>
      <Show when={notices().length} fallback={<Empty text="暂无通知。" />}>
        <ul class="cap-cards" data-list="notifications">
          <For each={notices()}>
            {(n) => (
              <li class="cap-card" data-id={n.id}>
                <div class="cap-card__body">
                  <div class="cap-card__title">
                    <Pill status={n.tone === "danger" ? "error" : n.tone || "pending"} label={valueLabel(n.tone || "info") ?? undefined} />
                    <span class="cap-strong">{n.title}</span>
                    <time class="cap-sub" dateTime={n.createdAt}>
                      {shortTime(n.createdAt)}
                    </time>
                  </div>
                  <p class="cap-sub">{n.message}</p>
                </div>
                <button type="button" class="icon" aria-label={tr(props.language, "忽略 {name}", { name: translate(props.language, n.title) })} disabled={runner.busy()} onClick={() => void runner.run(() => props.client.dismissNotification(n.id))}>
                  <X size={14} />
                </button>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </section>
  );
}
