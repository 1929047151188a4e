// The plugin market on the plugins tab: installed plugins with their switches and
// panels, search, install plans with their warnings and configuration, and the
// install requests that links hand in.

import { createEffect, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { Download, PanelTop, RefreshCw, Search, ShieldAlert, Store, Trash2, X } from "lucide-solid";
import { layer } from "../../app/layer";
import type { Client } from "../../bridge/client";
import { pendingRequest, setPendingRequest } from "./frame";
import {
  FRAME_ALLOW,
  type Json,
  type OpenRequest,
  type PanelRecord,
  checkPlanMatches,
  configurationTexts,
  connectPanel,
  marketCall,
  marketErrorText,
  panelDocument,
} from "./market";
import "./market.css";

const QUIET_SYNC_MS = 300_000;
const list = (v: unknown): Json[] => (Array.isArray(v) ? v : []);
const title = (m: Json, fallback = "") => m?.contributions?.[0]?.title || fallback;

export function MarketPanel(props: { client: Client; desktop?: boolean; onChanged?: () => void }) {
  const call = (op: string, payload: Json = {}) => marketCall(props.client, op, payload, props.desktop);
  const [query, setQuery] = createSignal("");
  const [installed, setInstalled] = createSignal<Json[]>([]);
  const [results, setResults] = createSignal<Json[]>([]);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");
  const [status, setStatus] = createSignal("");
  const [signedOut, setSignedOut] = createSignal(false);
  const [details, setDetails] = createSignal<Json | null>(null);
  const [chosen, setChosen] = createSignal<string[]>([]);
  const [plan, setPlan] = createSignal<Json | null>(null);
  const [configs, setConfigs] = createSignal<Record<string, string>>({});
  const [panel, setPanel] = createSignal<PanelRecord | null>(null);
  const [request, setRequest] = createSignal<OpenRequest | null>(null);
  const [ready, setReady] = createSignal(false);
  let reload = 0;
  let port: MessagePort | null = null;
  let lastRequestId = 0;

  const closePanel = () => {
    port?.close();
    port = null;
    setPanel(null);
  };
  const keepPanel = (list: Json[]) => {
    const p = panel();
    if (!p) return;
    const still = list.find((i) => i.id === p.installationId && i.enabled && i.generation === p.generation);
    if (!still) closePanel();
  };
  const takeInstalled = (reply: Json) => {
    const l = list(reply);
    setInstalled(l);
    keepPanel(l);
  };

  // One action at a time; answers of work started before a reset are dropped.
  const guard = async (fn: (token: number) => Promise<void>) => {
    if (busy()) return;
    const token = reload;
    setBusy(true);
    setError("");
    try {
      await fn(token);
    } catch (err) {
      if (token === reload) setError(marketErrorText(err));
    } finally {
      if (token === reload) setBusy(false);
    }
  };

  const loadList = async (token: number) => {
    const reply = await call("list");
    if (token === reload) takeInstalled(reply);
  };
  const loadSearch = async (token: number) => {
    const reply = await call("search", { query: query() });
    if (token === reload) setResults(list(reply?.results));
  };
  const fullLoad = () =>
    guard(async (token) => {
      try {
        const reply = await call("sync");
        if (token === reload) takeInstalled(reply);
      } catch (err) {
        if (token !== reload) return;
        if (String((err as Error)?.message ?? err).includes("PLUGIN_MARKET_SIGN_IN_REQUIRED")) {
          setSignedOut(true);
          setStatus("登录后可安装和管理插件。");
        } else setError(marketErrorText(err));
      }
      try {
        await loadList(token);
      } catch (err) {
        if (token === reload && !signedOut()) setError(marketErrorText(err));
      }
      await loadSearch(token);
      if (token === reload) setReady(true);
    });

  const reset = () => {
    reload++;
    closePanel();
    setPlan(null);
    setDetails(null);
    setInstalled([]);
    setResults([]);
    setSignedOut(false);
    setStatus("");
    setError("");
    setBusy(false);
    void fullLoad();
  };

  const openPlan = (p: Json) => {
    setConfigs(configurationTexts(p, installed()));
    setPlan(p);
  };
  const prepareRequest = () =>
    guard(async (token) => {
      const req = request();
      if (!req) return;
      const p = await call("prepare", { pluginId: req.pluginId, version: req.version, modules: [] });
      if (token !== reload) return;
      checkPlanMatches(p, req);
      openPlan(p);
      setRequest(null);
      setPendingRequest(null);
    });

  // A request handed in by a link: shown, searched for, and prepared once the view is idle.
  createEffect(() => {
    const req = pendingRequest();
    if (!req || req.requestId === lastRequestId) return;
    lastRequestId = req.requestId;
    setRequest(req);
    setQuery(req.pluginId);
  });
  createEffect(() => {
    if (request() && ready() && !busy() && !plan() && !error()) void prepareRequest();
  });

  const openDetails = (r: Json) => {
    const copy = installed().find((i) => i.pluginId === r.id);
    const unavailable: string[] = list(r.compatibility?.unavailableModules);
    const modules = list(r.release?.manifest?.modules);
    const pre = new Set<string>(list(copy?.selectedModules).filter((m: string) => !unavailable.includes(m)));
    for (const m of modules) if (m.required) pre.add(m.id);
    setChosen([...pre]);
    setDetails(r);
  };
  const prepareDetails = () =>
    guard(async (token) => {
      const r = details();
      const p = await call("prepare", { pluginId: r.id, version: r.version, modules: chosen() });
      if (token !== reload) return;
      setDetails(null);
      openPlan(p);
    });
  const install = () =>
    guard(async (token) => {
      const p = plan();
      const configurations: Record<string, Json> = {};
      for (const [id, text] of Object.entries(configs())) {
        try {
          configurations[id] = JSON.parse(text || "{}");
        } catch {
          throw new Error("CONFIGURATION_INVALID");
        }
      }
      await call("install", { planId: p.id, planDigest: p.planDigest, configurations });
      if (token !== reload) return;
      setPlan(null);
      setStatus("插件已安装");
      await loadList(token);
      await loadSearch(token);
      props.onChanged?.();
    });
  const toggle = (i: Json) =>
    guard(async (token) => {
      await call("set-enabled", { installationId: i.id, enabled: !i.enabled });
      if (panel()?.installationId === i.id) closePanel();
      await loadList(token);
      props.onChanged?.();
    });
  const remove = (i: Json) => {
    if (!window.confirm(`卸载“${i.name}”？插件将停止运行，已保存的数据会保留。`)) return;
    void guard(async (token) => {
      await call("remove", { installationId: i.id, purgeData: false });
      if (panel()?.installationId === i.id) closePanel();
      await loadList(token);
      props.onChanged?.();
    });
  };
  const view = (i: Json, moduleId: string) =>
    guard(async (token) => {
      const p = await call("view", { installationId: i.id, moduleId });
      if (token !== reload) return;
      closePanel();
      setPanel({ installationId: p.installationId, moduleId: p.moduleId, generation: p.generation, nonce: p.nonce, html: p.html });
    });
  const onFrameLoad = (frame: HTMLIFrameElement, p: PanelRecord) => {
    port?.close();
    const channel = new MessageChannel();
    port = channel.port1;
    connectPanel(channel.port1, p, (payload) => call("ui-call", payload), () => panel()?.nonce === p.nonce);
    channel.port1.start();
    frame.contentWindow?.postMessage({ type: "kyn-plugin:init", nonce: p.nonce, generation: p.generation }, "*", [channel.port2]);
  };

  const warnTrusted = () => {
    const p = plan();
    const sel = new Set<string>(list(p?.selectedModules));
    return list(p?.release?.manifest?.modules).some((m) => sel.has(m.id) && m.profile === "trusted-process");
  };
  const warnDependencies = () =>
    list(plan()?.dependencies).some((d) => list(d?.manifest?.modules).some((m) => m.required && m.profile === "trusted-process"));
  const leaseExpired = (i: Json) => typeof i.leaseExpiresAt === "number" && i.leaseExpiresAt * 1000 <= Date.now();

  const onAccountChanged = () => reset();
  onMount(() => {
    void fullLoad();
    window.addEventListener("kyn-account-changed", onAccountChanged);
    const quiet = setInterval(() => {
      if (busy()) return;
      const token = reload;
      call("sync").then((r) => token === reload && takeInstalled(r), () => {});
    }, QUIET_SYNC_MS);
    onCleanup(() => {
      clearInterval(quiet);
      window.removeEventListener("kyn-account-changed", onAccountChanged);
      closePanel();
    });
  });

  return (
    <section class="market" data-panel="plugin-market" data-ready={ready() ? "yes" : "no"}>
      <h2 class="cap-title">
        <Store size={15} /> 插件市场 <span class="cap-count">{results().length}</span>
      </h2>
      <div class="market__bar">
        <Search size={14} />
        <input
          value={query()}
          placeholder="搜索插件市场"
          aria-label="搜索插件市场"
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && void guard(loadSearch)}
        />
        <button type="button" data-action="market-refresh" disabled={busy()} onClick={() => void guard(async (t) => (await loadList(t), await loadSearch(t)))}>
          <RefreshCw size={14} /> 刷新
        </button>
      </div>
      <Show when={status()}>
        <p class="market__status" role="status">{status()}</p>
      </Show>
      <Show when={error()}>
        <p class="market__error" role="alert">{error()}</p>
      </Show>
      <Show when={request()}>
        {(req) => (
          <div class="market__request" data-request={req().pluginId}>
            <span>
              安装链接：{req().pluginId} {req().version}
            </span>
            <button type="button" data-action="market-request-retry" disabled={busy()} onClick={() => { setError(""); void prepareRequest(); }}>
              重试
            </button>
            <button type="button" data-action="market-request-cancel" onClick={() => { setRequest(null); setPendingRequest(null); }}>
              取消
            </button>
          </div>
        )}
      </Show>
      <ul class="market__list" data-list="market-installed">
        <For each={installed()}>
          {(i) => (
            <li class="market-card" data-installation={i.id}>
              <div class="market-card__body">
                <div class="market-card__title">
                  <span translate="no">{i.name}</span> <span class="market-card__meta">{i.version}</span>
                </div>
                <div class="market-card__desc" translate="no">
                  {i.manifest?.plugin?.description}
                </div>
                <Show when={leaseExpired(i)}>
                  <div class="market-card__warn">授权已过期，请联网刷新。</div>
                </Show>
                <Show when={i.enabled}>
                  <div class="market-card__panels">
                    <For each={list(i.manifest?.modules).filter((m) => m.type === "webview/v1" && list(i.selectedModules).includes(m.id))}>
                      {(m) => (
                        <button type="button" data-action="market-panel" disabled={busy()} onClick={() => void view(i, m.id)}>
                          <PanelTop size={13} /> {title(m, "面板")}
                        </button>
                      )}
                    </For>
                  </div>
                </Show>
              </div>
              <label class="market-card__switch">
                <input type="checkbox" checked={!!i.enabled} disabled={busy()} onChange={() => void toggle(i)} /> 启用
              </label>
              <button type="button" aria-label="卸载" data-action="market-remove" disabled={busy()} onClick={() => remove(i)}>
                <Trash2 size={13} />
              </button>
            </li>
          )}
        </For>
      </ul>
      <ul class="market__list" data-list="market-results">
        <For each={results()}>
          {(r) => (
            <li class="market-card" data-plugin={r.id}>
              <div class="market-card__body">
                <div class="market-card__title">
                  <span translate="no">{r.name}</span>{" "}
                  <span class="market-card__meta" translate="no">
                    {r.version} · {r.publisher}
                  </span>
                  <Show when={r.release?.manifest?.compatibility?.scope === "portable"}>
                    <span class="plugin-tag">通用</span>
                  </Show>
                </div>
                <div class="market-card__desc" translate="no">
                  {r.description}
                </div>
              </div>
              <button
                type="button"
                data-action="market-details"
                disabled={busy() || signedOut()}
                data-tip={signedOut() ? "登录后可安装和管理插件。" : undefined}
                onClick={() => openDetails(r)}
              >
                <Download size={13} /> 安装
              </button>
            </li>
          )}
        </For>
      </ul>
      <Show when={details()}>
        {(r) => (
          <div class="market-dialog" role="dialog" aria-modal="true" aria-label="选择模块" ref={(el) => layer(el, { close: () => setDetails(null), modal: true })}>
            <div class="market-dialog__box">
              <h3 translate="no">
                {r().name} {r().version}
              </h3>
              <For each={list(r().release?.manifest?.modules)}>
                {(m) => {
                  const unavailable = () => list(r().compatibility?.unavailableModules).includes(m.id);
                  return (
                    <label class="market-dialog__row">
                      <input
                        type="checkbox"
                        checked={chosen().includes(m.id)}
                        disabled={m.required || unavailable()}
                        onChange={(e) => setChosen(e.currentTarget.checked ? [...chosen(), m.id] : chosen().filter((x) => x !== m.id))}
                      />
                      {title(m, m.id)}
                    </label>
                  );
                }}
              </For>
              <For each={list(r().compatibility?.issues)}>{(issue) => <p class="market__error">{issue.expected}</p>}</For>
              <div class="market-dialog__actions">
                <button type="button" onClick={() => setDetails(null)}>取消</button>
                <button type="button" data-action="market-prepare" disabled={busy() || r().compatibility?.status === "incompatible"} onClick={() => void prepareDetails()}>
                  准备安装
                </button>
              </div>
            </div>
          </div>
        )}
      </Show>
      <Show when={plan()}>
        {(p) => (
          <div
            class="market-dialog"
            role="dialog"
            aria-modal="true"
            aria-label="安装计划"
            data-plan={p().id}
            ref={(el) => layer(el, { close: () => setPlan(null), modal: true })}
          >
            <div class="market-dialog__box">
              <h3 translate="no">
                {p().release?.manifest?.plugin?.name} {p().release?.manifest?.plugin?.version}
              </h3>
              <Show when={warnTrusted()}>
                <p class="market__warn"><ShieldAlert size={13} /> 此插件将以当前用户权限运行本机进程，可访问该用户可访问的文件和网络。</p>
              </Show>
              <For each={list(p().dependencies)}>
                {(d) => <p class="market-dialog__row">依赖：{d.manifest?.plugin?.name} {d.manifest?.plugin?.version}</p>}
              </For>
              <Show when={warnDependencies()}>
                <p class="market__warn"><ShieldAlert size={13} /> 依赖插件包含以当前用户权限运行的本机进程。</p>
              </Show>
              <For each={list(p().release?.manifest?.modules).filter((m) => list(p().selectedModules).includes(m.id))}>
                {(m) => (
                  <p class="market-dialog__row">
                    {title(m, m.id)} <span class="market-card__meta">{m.type} {m.endpoint}</span>
                  </p>
                )}
              </For>
              <For each={list(p().permissionRequests)}>{(r) => <p class="market-dialog__row">权限：{r.reason}</p>}</For>
              <For each={Object.keys(configs())}>
                {(id) => (
                  <div class="market-config">
                    <textarea aria-label={`配置 ${id}`} value={configs()[id]} onInput={(e) => setConfigs({ ...configs(), [id]: e.currentTarget.value })} />
                    <pre>{JSON.stringify(p().configurationSchemas?.[id] ?? {}, null, 2)}</pre>
                  </div>
                )}
              </For>
              <div class="market-dialog__actions">
                <button type="button" onClick={() => setPlan(null)}>取消</button>
                <button type="button" data-action="market-install" disabled={busy()} onClick={() => void install()}>
                  确认安装
                </button>
              </div>
            </div>
          </div>
        )}
      </Show>
      <Show when={panel()} keyed>
        {(p) => (
          <div class="market-frame" data-panel-module={p.moduleId}>
            <div class="market-frame__bar">
              <span>{p.moduleId}</span>
              <button type="button" aria-label="关闭面板" onClick={closePanel}>
                <X size={13} />
              </button>
            </div>
            <iframe
              title={p.moduleId}
              sandbox="allow-scripts"
              allow={FRAME_ALLOW}
              referrerpolicy="no-referrer"
              srcdoc={panelDocument(p.nonce, p.html)}
              onLoad={(e) => onFrameLoad(e.currentTarget, p)}
            />
          </div>
        )}
      </Show>
    </section>
  );
}
