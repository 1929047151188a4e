// The model section of the settings page: the configured models, a form to add or
// edit one (provider, address, key, capabilities), its check, and activate / delete.
import { CircleCheck, CircleX, Pencil, Plus, Trash2 } from "lucide-solid";
import { createSignal, For, Show } from "solid-js";
import { errorText } from "../../bridge/errors";
import type { Json } from "../../bridge/state";
import { valueLabel } from "../../i18n/values";
import type { SettingsContext } from "../settings/sections";
import { providerLogo } from "./logos";
import type { ModelCard, ModelVerifyResult } from "../../bridge/bound";
import { draftFrom, draftProblem, type ModelSaveRequest, models } from "./records";
import "./models.css";

export function ProviderLogo(props: { providerId: string; model?: string }) {
  const svg = () => providerLogo(props.providerId ?? "", props.model ?? "");
  return (
    <Show when={svg()} fallback={<span class="model-logo model-logo--blank" aria-hidden="true" />}>
      <span class="model-logo" aria-hidden="true" translate="no" innerHTML={svg()} />
    </Show>
  );
}

// The back end's answer, or why the check could not be asked.
type Verify = ModelVerifyResult | { error: string } | null;

export function ModelsSection(props: { ctx: SettingsContext }) {
  const [draft, setDraft] = createSignal<ModelSaveRequest | null>(null);
  const [verify, setVerify] = createSignal<Verify>(null);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");
  const catalog = () => props.ctx.state?.modelCatalog ?? { providers: [], presets: [] };

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError("");
    try {
      await work();
      return true;
    } catch (err) {
      setError(errorText(err) || "操作失败");
      return false;
    } finally {
      setBusy(false);
    }
  };
  const edit = (card: ModelCard | null) => {
    setVerify(null);
    setError("");
    setDraft(draftFrom(card));
  };
  const patch = (p: Partial<ModelSaveRequest>) => {
    setVerify(null);
    setDraft({ ...draft()!, ...p });
  };
  // Choosing a provider fills the address of its first endpoint when none is typed yet.
  const pickProvider = (id: string) => {
    const p = (catalog().providers ?? []).find((x: Json) => x.id === id);
    const base = p?.endpoints?.[0]?.apiBase ?? "";
    patch({ providerId: id, apiBase: draft()!.apiBase.trim() ? draft()!.apiBase : base });
  };
  const save = () =>
    run(async () => {
      await props.ctx.client.saveModel(draft()!);
      setDraft(null);
    });
  const check = () =>
    run(async () => {
      setVerify(null);
      try {
        setVerify(await props.ctx.client.verifyModel(draft()!));
      } catch (err) {
        setVerify({ error: errorText(err) || "检测失败" });
      }
    });
  const problem = () => (draft() ? draftProblem(draft()!) : "");

  return (
    <section class="settings-section models-section" data-testid="models-section">
      <div class="models-toolbar">
        <h2>模型</h2>
        <button type="button" class="models-btn" disabled={busy()} onClick={() => edit(null)} data-action="add-model">
          <Plus size={14} /> 添加模型
        </button>
      </div>
      <Show when={error()}>
        <p class="models-error" role="alert">
          {error()}
        </p>
      </Show>
      <Show when={models(props.ctx.state).length === 0}>
        <p class="models-empty">还没有模型，添加一个即可开始对话。</p>
      </Show>
      <ul class="models-list">
        <For each={models(props.ctx.state)}>
          {(m) => (
            <li class="model-row" classList={{ "model-row--active": m.active }} data-model={m.name}>
              <ProviderLogo providerId={m.providerId} model={m.model} />
              <div class="model-row__main">
                <div class="model-row__name">
                  <span translate="no">{m.label || m.name}</span>
                  <Show when={m.active}>
                    <span class="model-badge">默认</span>
                  </Show>
                  <Show when={m.connectionName}>
                    <span class="model-badge model-badge--muted" translate="no">
                      {m.connectionName}
                    </span>
                  </Show>
                </div>
                <div class="model-row__meta">
                  <span translate="no">{m.model}</span>
                  <span translate="no">{m.apiBase}</span>
                  <span translate={m.apiKeyMasked ? "no" : undefined}>{m.apiKeyMasked || "未设置密钥"}</span>
                </div>
                <div class="model-row__caps">
                  <Show when={m.supportsReasoningEffort}>
                    <span>推理</span>
                  </Show>
                  <Show when={m.supportsVision}>
                    <span title={valueLabel(m.capabilitySources?.vision?.source) ?? undefined}>视觉</span>
                  </Show>
                  <Show when={m.supportsTools}>
                    <span title={valueLabel(m.capabilitySources?.tools?.source) ?? undefined}>工具</span>
                  </Show>
                </div>
              </div>
              <div class="model-row__actions">
                <Show when={!m.active}>
                  <button type="button" class="models-btn" disabled={busy()} onClick={() => run(() => props.ctx.client.activateModel(m.name))}>
                    设为默认
                  </button>
                </Show>
                <Show when={m.canEdit !== false}>
                  <button type="button" class="models-icon" aria-label="编辑模型" disabled={busy()} onClick={() => edit(m)}>
                    <Pencil size={14} />
                  </button>
                </Show>
                <Show when={m.canDelete !== false}>
                  <button
                    type="button"
                    class="models-icon"
                    aria-label="删除模型"
                    disabled={busy()}
                    onClick={() => window.confirm(`删除模型 ${m.name}？`) && run(() => props.ctx.client.deleteModel(m.name))}
                  >
                    <Trash2 size={14} />
                  </button>
                </Show>
              </div>
            </li>
          )}
        </For>
      </ul>

      <Show when={draft()}>
        {(d) => (
          <form
            class="model-form"
            data-testid="model-form"
            onSubmit={(e) => {
              e.preventDefault();
              if (!problem()) void save();
            }}
          >
            <h3>
              <Show when={d().originalName} fallback="添加模型">
                编辑 <span>{d().originalName}</span>
              </Show>
            </h3>
            <label>
              <span>服务商</span>
              <select name="providerId" value={d().providerId} onChange={(e) => pickProvider(e.currentTarget.value)}>
                <option value="">自定义</option>
                <For each={catalog().providers ?? []}>{(p: Json) => <option value={p.id}>{p.name}</option>}</For>
              </select>
            </label>
            <label>
              <span>名称</span>
              <input name="name" value={d().name} onInput={(e) => patch({ name: e.currentTarget.value })} />
            </label>
            <label>
              <span>模型 ID</span>
              <input name="model" value={d().model} onInput={(e) => patch({ model: e.currentTarget.value })} />
            </label>
            <label>
              <span>接口地址</span>
              <input name="apiBase" value={d().apiBase} placeholder="https://" onInput={(e) => patch({ apiBase: e.currentTarget.value })} />
            </label>
            <label>
              <span>API 密钥</span>
              <input
                name="apiKey"
                type="password"
                autocomplete="off"
                value={d().apiKey}
                placeholder={d().originalName ? "留空则保留已保存的密钥" : ""}
                onInput={(e) => patch({ apiKey: e.currentTarget.value })}
              />
            </label>
            <div class="model-form__flags">
              <label>
                <input type="checkbox" checked={!!d().supportsReasoningEffort} onChange={(e) => patch({ supportsReasoningEffort: e.currentTarget.checked })} />
                推理强度
              </label>
              <label>
                <input type="checkbox" checked={!!d().supportsVision} onChange={(e) => patch({ supportsVision: e.currentTarget.checked })} />
                视觉
              </label>
              <label>
                <input type="checkbox" checked={!!d().supportsTools} onChange={(e) => patch({ supportsTools: e.currentTarget.checked })} />
                工具调用
              </label>
            </div>
            <Show when={verify()}>
              {(v) => {
                const r = v();
                const answer = "error" in r ? null : r;
                const error = "error" in r ? r.error : "";
                const ok = () => !error && !!answer?.ok;
                return (
                  <p class="model-verify" data-ok={ok() ? "true" : "false"} data-testid="model-verify">
                    {ok() ? <CircleCheck size={14} /> : <CircleX size={14} />}
                    <span>{error ? error : ok() ? "连接正常" : "检测未通过"}</span>
                    <Show when={!error && answer}>
                      {(a) => (
                        <span class="model-verify__detail">
                          {ok() ? `${a().latencyMs} ms ` : ""}
                          <span translate="no">{a().message}</span>
                        </span>
                      )}
                    </Show>
                  </p>
                );
              }}
            </Show>
            <Show when={problem()}>
              <p class="models-hint">{problem()}</p>
            </Show>
            <div class="model-form__actions">
              <button type="button" class="models-btn" disabled={busy() || !!problem()} onClick={() => void check()} data-action="verify-model">
                检测连接
              </button>
              <span class="model-form__spacer" />
              <button type="button" class="models-btn" disabled={busy()} onClick={() => setDraft(null)}>
                取消
              </button>
              <button type="submit" class="models-btn models-btn--primary" disabled={busy() || !!problem()} data-action="save-model">
                保存
              </button>
            </div>
          </form>
        )}
      </Show>
    </section>
  );
}
