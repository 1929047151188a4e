// The link to kyn-core as the user sees it: the badge beside the title, and a notice
// when kyn-core failed (why, in its own last log lines, with a retry) or stopped
// answering. It follows the back end's link events, not only state loads.

import { type Accessor, createSignal, For, Show } from "solid-js";
import type { CoreLinkPayload } from "../bridge/bound";
import type { Client } from "../bridge/client";
import type { Json } from "../bridge/state";

export type CoreLinkState = "connected" | "not_responding" | "failed";

// `reason` is why it failed, as the back end classed it; blank when it has no words for
// it. Its own error text (`failure`) stays in the log: it is neither the user's language
// nor for them.
export type CoreLink = Omit<CoreLinkPayload, "state" | "failure"> & { state: CoreLinkState };

const STATES: CoreLinkState[] = ["connected", "not_responding", "failed"];

const REASONS: Record<string, string> = {
  not_found: "找不到内核程序 kyn-core。请安装它，或用环境变量 KYN_CORE_PATH 指明它的位置。",
  timed_out: "内核未能在规定时间内启动。",
  exited: "内核意外退出。",
};

function reasonText(link: CoreLink): string {
  return REASONS[link.reason] ?? "";
}

export function normalizeCoreLink(raw: Json): CoreLink | null {
  if (!raw || typeof raw !== "object" || !STATES.includes(raw.state)) return null;
  return {
    state: raw.state,
    reason: typeof raw.reason === "string" ? raw.reason : "",
    logTail: Array.isArray(raw.logTail) ? raw.logTail.filter((l: unknown): l is string => typeof l === "string") : [],
    retryInMs: Number.isFinite(raw.retryInMs) ? Math.max(0, raw.retryInMs) : 0,
  };
}

export interface CoreLinkStore {
  link: Accessor<CoreLink | null>;
  retrying: Accessor<boolean>;
  // Asks the back end again; keeps what it had when the call fails.
  reload: () => Promise<CoreLink | null>;
  // The link as an event told it.
  apply: (raw: Json) => void;
  // Starts kyn-core again; true when it came back.
  retry: () => Promise<boolean>;
}

// `onRecovered` runs when a failed kyn-core connects again, by the retry or by a later
// call: what the page holds was loaded without it.
export function createCoreLink(client: Client, onRecovered: () => void = () => {}): CoreLinkStore {
  const [link, setLink] = createSignal<CoreLink | null>(null);
  const [retrying, setRetrying] = createSignal(false);
  // Events told since: an answer asked for before one of them is older than what it told.
  let told = 0;
  const set = (raw: Json) => {
    const next = normalizeCoreLink(raw);
    if (!next) return;
    const before = link()?.state;
    setLink(next);
    if (before === "failed" && next.state === "connected") onRecovered();
  };
  const apply = (raw: Json) => {
    told++;
    set(raw);
  };
  const ask = async (call: () => Promise<Json>) => {
    const asked = told;
    const answer = await call();
    if (told === asked) set(answer);
  };
  const reload = async () => {
    try {
      await ask(() => client.coreLinkStatus());
    } catch {
      // The badge keeps its last word; the page's own load tells the error.
    }
    return link();
  };
  const retry = async () => {
    setRetrying(true);
    try {
      await ask(() => client.retryCore());
    } catch {
      await reload();
    } finally {
      setRetrying(false);
    }
    return link()?.state !== "failed";
  };
  return { link, retrying, reload, apply, retry };
}

export type BadgeTone = "connected" | "pending" | "failed" | "warning";

// The badge's tone and words: the link once known, else the state load's mode.
export function badgeOf(link: CoreLink | null, bridgeLinked: boolean, loading: boolean): { tone: BadgeTone; text: string } {
  if (link?.state === "failed") return { tone: "failed", text: "未连接" };
  if (link?.state === "not_responding") return { tone: "warning", text: "无响应" };
  if (link?.state === "connected" || bridgeLinked) return { tone: "connected", text: "已连接" };
  return loading ? { tone: "pending", text: "加载中…" } : { tone: "failed", text: "未连接" };
}

export function CoreLinkNotice(props: { store: CoreLinkStore }) {
  const link = () => props.store.link();
  return (
    <>
      <Show when={link()?.state === "failed"}>
        <div class="banner banner--danger core-link-notice" role="alert" data-core-link="failed">
          <div class="core-link-notice__body">
            <span class="banner__text">内核未能启动，依赖内核的功能暂不可用。</span>
            <Show when={reasonText(link()!)}>{(text) => <span class="core-link-notice__failure">{text()}</span>}</Show>
            {/* kyn-core's own words: shown as they came. */}
            <Show when={link()!.logTail.length > 0}>
              <span class="core-link-notice__label">内核日志的最后几行：</span>
              <pre class="core-link-notice__log" translate="no">
                <For each={link()!.logTail}>{(line) => <>{line}{"\n"}</>}</For>
              </pre>
            </Show>
          </div>
          <button type="button" class="banner__action" data-core-retry disabled={props.store.retrying()} onClick={() => void props.store.retry()}>
            {props.store.retrying() ? "正在重试…" : "重试"}
          </button>
        </div>
      </Show>
      <Show when={link()?.state === "not_responding"}>
        <div class="banner banner--warning" role="status" data-core-link="not_responding">
          <span class="banner__text">内核没有响应，正在等待它恢复；不需要内核的功能仍可使用。</span>
        </div>
      </Show>
    </>
  );
}
