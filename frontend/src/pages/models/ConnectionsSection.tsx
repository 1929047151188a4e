// The provider connections section: kyn-core's accounts with the models reached
// through them. kyn-core keeps them; the page lists, checks, saves and deletes.
import { Plus, RefreshCw, Trash2 } from "lucide-solid";
import { createSignal, For, onMount, Show } from "solid-js";
import { errorText } from "../../bridge/errors";
import { Value } from "../../i18n/values";
import type { ProviderConnectionRequest } from "../../bridge/bound";
import type { Json } from "../../bridge/state";
import type { SettingsContext } from "../settings/sections";
import { ProviderLogo } from "./ModelsSection";
import "./models.css";

type ConnectionDraft = Omit<ProviderConnectionRequest, "action" | "model">;

const blank = (): ConnectionDraft => ({ id: "", name: "", providerId: "", plan: "api", apiBase: "", format: "openai_chat", apiKey: "" });

export function ConnectionsSection(props: { ctx: SettingsContext }) {
  const [list, setList] = createSignal<Json[]>([]);
  // Until kyn-core has answered once, an empty list means only that nothing is known yet.
  const [loaded, setLoaded] = createSignal(false);
  const [draft, setDraft] = createSignal<ConnectionDraft | null>(null);
  const [checks, setChecks] = createSignal<Record<string, string>>({});
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");
  const providers = () => (props.ctx.state?.modelCatalog?.providers ?? []) as Json[];

  // Members the request leaves out are read as empty.
  const call = async (req: Json) =>
    (await props.ctx.client.providerConnections({ action: "", ...req } as ProviderConnectionRequest)) as Json;
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (err) {
      setError(errorText(err) || "操作失败");
    } finally {
      setBusy(false);
    }
  };
  const reload = () =>
    run(async () => {
      try {
        const r = await call({ action: "list" });
        setList(Array.isArray(r?.connections) ? r.connections : []);
      } finally {
        setLoaded(true);
      }
    });
  onMount(() => void reload());

  const check = (id: string) =>
    run(async () => {
      const r = await call({ action: "verify_connection", id });
      setChecks({ ...checks(), [id]: r?.ok ? `连接正常 ${r.latency_ms ?? r.latencyMs ?? ""} ms` : String(r?.message || "检测未通过") });
    });
  const save = () =>
    run(async () => {
      await call({ action: "save", ...draft() });
      setDraft(null);
      const r = await call({ action: "list" });
      setList(Array.isArray(r?.connections) ? r.connections : []);
    });
  const remove = (id: string) =>
    run(async () => {
      await call({ action: "delete", id });
      setList(list().filter((c) => c.id !== id));
    });

  return (
    <section class="settings-section models-section" data-testid="connections-section">
      <div class="models-toolbar">
        <h2>服务商连接</h2>
        <span class="model-form__spacer" />
        <button type="button" class="models-icon" aria-label="刷新" disabled={busy()} onClick={() => void reload()}>
          <RefreshCw size={14} />
        </button>
        <button type="button" class="models-btn" disabled={busy()} onClick={() => setDraft(blank())}>
          <Plus size={14} /> 添加连接
        </button>
      </div>
      <Show when={error()}>
        <p class="models-error" role="alert">
          {error()}
        </p>
      </Show>
      <Show when={loaded()} fallback={<p class="models-empty" role="status" aria-busy="true">正在读取服务商连接…</p>}>
        <Show when={!error() && list().length === 0}>
          <p class="models-empty">没有服务商连接。</p>
        </Show>
      </Show>
      <ul class="models-list">
        <For each={list()}>
          {(c) => (
            <li class="model-row" data-connection={c.id}>
              <ProviderLogo providerId={String(c.providerId ?? "")} />
              <div class="model-row__main">
                <div class="model-row__name" translate="no">
                  {c.name || c.id}
                </div>
                <div class="model-row__meta">
                  <span translate="no">{c.apiBase}</span>
                  <span translate={c.apiKeyMasked ? "no" : undefined}>{c.apiKeyMasked || "未设置密钥"}</span>
                  <Show when={c.format}>
                    <Value of={c.format} />
                  </Show>
                </div>
                <div class="model-row__caps" translate="no">
                  <For each={(c.modelNames ?? []) as string[]}>{(n) => <span>{n}</span>}</For>
                </div>
                <Show when={checks()[c.id]}>
                  <p class="models-hint">{checks()[c.id]}</p>
                </Show>
              </div>
              <div class="model-row__actions">
                <button type="button" class="models-btn" disabled={busy()} onClick={() => void check(c.id)}>
                  检测
                </button>
                <button
                  type="button"
                  class="models-icon"
                  aria-label="编辑连接"
                  disabled={busy()}
                  onClick={() => setDraft({ ...blank(), ...c, apiKey: "" } as ConnectionDraft)}
                >
                  编辑
                </button>
                <button
                  type="button"
                  class="models-icon"
                  aria-label="删除连接"
                  disabled={busy()}
                  onClick={() => window.confirm(`删除连接 ${c.name || c.id}？`) && void remove(c.id)}
                >
                  <Trash2 size={14} />
                </button>
              </div>
            </li>
          )}
        </For>
      </ul>
      <Show when={draft()}>
        {(d) => (
          <form
            class="model-form"
            onSubmit={(e) => {
              e.preventDefault();
              void save();
            }}
          >
            <h3>{d().id ? "编辑连接" : "添加连接"}</h3>
            <label>
              <span>服务商</span>
              <select value={d().providerId} onChange={(e) => setDraft({ ...d(), providerId: e.currentTarget.value })}>
                <option value="">自定义</option>
                <For each={providers()}>
                  {(p) => (
                    <option value={p.id} translate="no">
                      {p.name}
                    </option>
                  )}
                </For>
              </select>
            </label>
            <label>
              <span>名称</span>
              <input value={d().name} onInput={(e) => setDraft({ ...d(), name: e.currentTarget.value })} />
            </label>
            <label>
              <span>接口地址</span>
              <input value={d().apiBase} onInput={(e) => setDraft({ ...d(), apiBase: e.currentTarget.value })} />
            </label>
            <label>
              <span>API 密钥</span>
              <input
                type="password"
                autocomplete="off"
                value={d().apiKey}
                placeholder={d().id ? "留空则保留已保存的密钥" : ""}
                onInput={(e) => setDraft({ ...d(), apiKey: e.currentTarget.value })}
              />
            </label>
            <div class="model-form__actions">
              <span class="model-form__spacer" />
              <button type="button" class="models-btn" disabled={busy()} onClick={() => setDraft(null)}>
                取消
              </button>
              <button type="submit" class="models-btn models-btn--primary" disabled={busy() || !d().name.trim()}>
                保存
              </button>
            </div>
          </form>
        )}
      </Show>
    </section>
  );
}
