import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText, isUnsupported } from "../../bridge/errors";
import { applyTheme, followSystemTheme } from "../../theme/theme";
import {
  bodySize,
  clockTime,
  cpuPercent,
  durationText,
  formatBytes,
  hostAndPath,
  isFailed,
  type Json,
  type MetricsSample,
  meterTone,
  statusText,
} from "./format";
import "./diagnostics.css";

export const SAMPLE_INTERVAL_MS = 2000;

export function ResourcePanel(props: { client: Client }) {
  const [metrics, setMetrics] = createSignal<Json | null>(null);
  const [cpu, setCpu] = createSignal<number | null>(null);
  const [error, setError] = createSignal("");
  let last: MetricsSample | null = null;

  const sample = async () => {
    try {
      const m = (await props.client.appResourceMetrics()) as Json;
      const next = { cpuCumMs: Number(m?.cpuCumMs ?? 0), at: Date.now() };
      const pct = cpuPercent(last, next);
      if (pct !== null) setCpu(pct);
      last = next;
      setMetrics(m);
      setError("");
    } catch (err) {
      setError(errorText(err));
    }
  };
  onMount(() => {
    void sample();
    const timer = setInterval(() => void sample(), SAMPLE_INTERVAL_MS);
    onCleanup(() => clearInterval(timer));
  });

  const parts = () => ((metrics()?.diskParts ?? []) as Json[]).filter(Boolean);
  const total = () => Number(metrics()?.diskBytes ?? 0);

  return (
    <section class="diag-panel" data-panel="resources">
      <Show when={error()}>
        <p class="diag-error" role="alert">
          加载失败：{error()}
        </p>
      </Show>
      <div class="diag-cards">
        <article class="diag-card" data-card="cpu">
          <h3>处理器</h3>
          <strong data-value="cpu">{cpu() === null ? "采样中…" : `${cpu()!.toFixed(1)}%`}</strong>
          <div class="diag-meter">
            <span
              class={`diag-meter__bar diag-meter__bar--${meterTone(cpu() ?? 0)}`}
              style={{ width: `${Math.min(100, cpu() ?? 0)}%` }}
            />
          </div>
        </article>
        <article class="diag-card" data-card="memory">
          <h3>内存</h3>
          <strong data-value="rss">{formatBytes(Number(metrics()?.rssBytes ?? 0))}</strong>
          <span class="diag-muted">{metrics()?.rssIsPeak === false ? "工作集" : "峰值 RSS"}</span>
          <span class="diag-muted">{`堆 ${formatBytes(Number(metrics()?.heapAllocBytes ?? 0))}`}</span>
        </article>
        <article class="diag-card" data-card="disk">
          <h3>磁盘</h3>
          <strong data-value="disk">{formatBytes(total())}</strong>
          <span class="diag-muted">{`${parts().length} 个目录`}</span>
          <For each={parts()}>
            {(p) => (
              <div class="diag-disk" title={p.path}>
                <span>{p.label}</span>
                <div class="diag-meter">
                  <span
                    class="diag-meter__bar"
                    style={{ width: `${total() > 0 ? (Number(p.bytes ?? 0) / total()) * 100 : 0}%` }}
                  />
                </div>
                <span class="diag-muted">{formatBytes(Number(p.bytes ?? 0))}</span>
              </div>
            )}
          </For>
        </article>
        <article class="diag-card" data-card="runtime">
          <h3>运行时</h3>
          <strong data-value="threads">{String(metrics()?.threads ?? "—")}</strong>
          <span class="diag-muted">线程</span>
          <span class="diag-muted">{metrics()?.toolchain ?? ""}</span>
        </article>
      </div>
    </section>
  );
}

function CopyButton(props: { client: Client; text: string }) {
  const [done, setDone] = createSignal(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(timer));
  const copy = async (e: MouseEvent) => {
    e.stopPropagation();
    try {
      await props.client.writeClipboardText(props.text);
      setDone(true);
      clearTimeout(timer);
      timer = setTimeout(() => setDone(false), 1500);
    } catch {
      /* the clipboard refused; nothing to show */
    }
  };
  return (
    <button type="button" class="diag-copy" onClick={copy}>
      {done() ? "已复制" : "复制"}
    </button>
  );
}

function Block(props: { client: Client; title: string; text: string }) {
  return (
    <Show when={props.text}>
      <div class="diag-block">
        <header>
          <span>{props.title}</span>
          <CopyButton client={props.client} text={props.text} />
        </header>
        <pre>{props.text}</pre>
      </div>
    </Show>
  );
}

function headerText(headers: unknown): string {
  if (!Array.isArray(headers)) return "";
  return headers
    .map((h: Json) => (Array.isArray(h) ? `${h[0]}: ${h[1]}` : `${h?.name ?? ""}: ${h?.value ?? ""}`))
    .join("\n");
}

export function TrafficPanel(props: { client: Client }) {
  const [reply, setReply] = createSignal<Json | null>(null);
  const [loading, setLoading] = createSignal(false);
  const [error, setError] = createSignal("");
  const [open, setOpen] = createSignal<Set<unknown>>(new Set());

  const refresh = async () => {
    setLoading(true);
    try {
      setReply((await props.client.networkInspect(0)) as Json);
      setError("");
    } catch (err) {
      // A runtime without traffic records is not a failed load.
      if (isUnsupported(err)) {
        setReply({ unsupported: true });
        setError("");
      } else setError(errorText(err));
    } finally {
      setLoading(false);
    }
  };
  const clear = async () => {
    setLoading(true);
    try {
      await props.client.networkClear();
    } catch (err) {
      setError(errorText(err));
      setLoading(false);
      return;
    }
    await refresh();
  };
  const toggle = (id: unknown) => {
    const next = new Set(open());
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setOpen(next);
  };
  onMount(() => void refresh());

  const records = () => ((reply()?.records ?? []) as Json[]).filter(Boolean);

  return (
    <section class="diag-panel" data-panel="traffic">
      <header class="diag-panel__header">
        <h2>模型 API 流量</h2>
        <div>
          <button type="button" data-action="refresh" disabled={loading()} onClick={() => void refresh()}>
            {loading() ? "刷新中…" : "刷新"}
          </button>
          <button
            type="button"
            data-action="clear"
            disabled={loading() || records().length === 0}
            onClick={() => void clear()}
          >
            清空
          </button>
        </div>
      </header>
      <Show
        when={!error()}
        fallback={
          <p class="diag-error" role="alert">
            加载失败：{error()}
          </p>
        }
      >
        <Show when={!reply()?.unsupported} fallback={<p class="diag-muted" data-notice="unsupported">当前内核不提供模型 API 流量记录。</p>}>
        <Show
          when={reply()?.enabled !== false || !reply()}
          fallback={
            <div class="diag-notice" data-notice="disabled">
              <strong>流量记录未启用</strong>
              <p>
                请在启动应用前设置环境变量 <code>KYN_NETWORK_INSPECT=1</code>，然后重新启动应用。
              </p>
            </div>
          }
        >
          <Show when={records().length > 0} fallback={<p class="diag-muted" data-notice="empty">暂无记录</p>}>
            <p class="diag-muted" data-count={records().length}>
              共 {records().length} 条
            </p>
            <table class="diag-table">
              <thead>
                <tr>
                  <th>状态</th>
                  <th>请求地址</th>
                  <th>时间</th>
                  <th>耗时</th>
                  <th>大小</th>
                </tr>
              </thead>
              <tbody>
                <For each={records()}>
                  {(r) => (
                    <>
                      <tr
                        class="diag-row"
                        classList={{ "diag-row--failed": isFailed(r) }}
                        data-record-id={String(r.id)}
                        onClick={() => toggle(r.id)}
                      >
                        <td>{statusText(r)}</td>
                        <td>
                          <span class="diag-method">{r.method}</span> {hostAndPath(r.url)}
                          <Show when={r.streaming}>
                            <span class="badge badge--info">SSE</span>
                          </Show>
                        </td>
                        <td>{clockTime(r.started_at)}</td>
                        <td>{durationText(Number(r.duration_ms ?? 0))}</td>
                        <td>{formatBytes(bodySize(r))}</td>
                      </tr>
                      <Show when={open().has(r.id)}>
                        <tr class="diag-detail" data-detail-id={String(r.id)}>
                          <td colSpan={5}>
                            <p>
                              <span class="diag-method">{r.method}</span> {r.url}
                            </p>
                            <p class="diag-muted">
                              {clockTime(r.started_at)} · {durationText(Number(r.duration_ms ?? 0))}
                              <Show when={r.streaming}> · {Number(r.stream_blocks ?? 0)} 个数据块</Show>
                            </p>
                            <Show when={r.error}>
                              <p class="diag-error">{r.error}</p>
                            </Show>
                            <Block client={props.client} title="请求头" text={headerText(r.request_headers)} />
                            <Block client={props.client} title="请求体" text={r.request_body ?? ""} />
                            <Block client={props.client} title="响应体" text={r.response_body ?? ""} />
                          </td>
                        </tr>
                      </Show>
                    </>
                  )}
                </For>
              </tbody>
            </table>
          </Show>
        </Show>
        </Show>
      </Show>
    </section>
  );
}

// `onState` receives the one snapshot the window reads (for its language).
export function DiagnosticsWindow(props: { client: Client; onState?: (state: Json | null) => void }) {
  onMount(() => {
    const root = document.documentElement;
    let pref: unknown = "system";
    const stop = followSystemTheme(root, () => pref);
    void props.client
      .loadBootstrap()
      .then((s: Json | null) => {
        pref = s?.settings?.appearance?.theme ?? "system";
        props.onState?.(s);
        applyTheme(root, pref, !!window.matchMedia?.("(prefers-color-scheme: dark)").matches);
      })
      .catch(() => undefined);
    onCleanup(stop);
  });
  return (
    <div class="diag-window" data-theme-root>
      <header class="diag-header">
        <div>
          <h1>运行诊断</h1>
          <p class="diag-muted">资源占用每 2 秒采样 · 模型 API 流量为进程内记录</p>
        </div>
        <span class="badge badge--success">实时</span>
      </header>
      <ResourcePanel client={props.client} />
      <TrafficPanel client={props.client} />
    </div>
  );
}
