// What the composer shows beside its input: the model chip (selection for the current
// session), the sandbox and approval control, and the session's token usage.
import { ChevronDown, Shield, ShieldAlert, ShieldCheck } from "lucide-solid";
import { createEffect, createSignal, For, on, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import type { BootstrapState } from "../../bridge/state";
import { layer, moveInList } from "../../app/layer";
import { t } from "../../i18n/translate";
import { ProviderLogo } from "./ModelsSection";
import { BREAKDOWN_LABELS, currentModel, models, SCOPE_LABELS } from "./records";
import { displayedUsage } from "./usage";
import "./models.css";

export interface ComposerToolsProps {
  state: BootstrapState | null;
  client: Client;
  sessionId: string;
}

export function ModelChip(props: ComposerToolsProps & { onError: (text: string) => void }) {
  const [open, setOpen] = createSignal(false);
  const current = () => currentModel(props.state);
  const card = () => models(props.state).find((m) => m.name === current());
  const scope = () => String(props.state?.modelContext?.resolvedScope ?? "");
  const choose = async (name: string) => {
    setOpen(false);
    try {
      await props.client.selectCurrentModel(name);
    } catch (err) {
      props.onError(errorText(err) || "切换模型失败");
    }
  };
  let chip!: HTMLDivElement;
  return (
    <div class="model-chip" data-testid="model-chip" ref={chip}>
      <button type="button" class="model-chip__button" aria-haspopup="listbox" aria-expanded={open()} onClick={() => setOpen(!open())}>
        <ProviderLogo providerId={card()?.providerId ?? ""} model={card()?.model ?? ""} />
        <span class="model-chip__name" translate={card()?.label || current() ? "no" : undefined}>
          {card()?.label || current() || "选择模型"}
        </span>
        <Show when={scope()}>
          <span class="model-chip__scope">{SCOPE_LABELS[scope()] ?? scope()}</span>
        </Show>
        <ChevronDown size={12} />
      </button>
      <Show when={open()}>
        <ul
          class="model-chip__menu"
          role="listbox"
          aria-label="选择模型"
          ref={(el) => layer(el, { close: () => setOpen(false), inside: (t) => chip.contains(t), initial: '[aria-selected="true"]' })}
          onKeyDown={(e) => moveInList(e, e.currentTarget)}
        >
          <For each={models(props.state)}>
            {(m) => (
              <li>
                <button
                  type="button"
                  role="option"
                  aria-selected={m.name === current()}
                  data-model={m.name}
                  classList={{ selected: m.name === current() }}
                  onClick={() => void choose(m.name)}
                >
                  <ProviderLogo providerId={m.providerId} model={m.model} />
                  <span translate="no">{m.label || m.name}</span>
                  <span class="model-chip__id" translate="no">
                    {m.model}
                  </span>
                </button>
              </li>
            )}
          </For>
          <Show when={models(props.state).length === 0}>
            <li class="model-chip__empty">还没有模型</li>
          </Show>
        </ul>
      </Show>
    </div>
  );
}

export const SANDBOX_MODES = [
  { value: "read-only", label: "只读" },
  { value: "workspace-write", label: "工作区可写" },
  { value: "danger-full-access", label: "完全访问" },
] as const;

export const APPROVAL_MODES = [
  { value: "on-request", label: "需要时询问" },
  { value: "untrusted", label: "总是询问" },
  { value: "never", label: "从不询问" },
] as const;

export function SandboxControl(props: ComposerToolsProps & { onError: (text: string) => void }) {
  const snapshotMode = () => String(props.state?.permission?.sandboxMode || "workspace-write");
  const [mode, setMode] = createSignal(snapshotMode());
  const [approval, setApproval] = createSignal(String(props.state?.permission?.approvalMode || "on-request"));
  // The snapshot wins whenever it reports a change; until then the applied mode stays shown.
  createEffect(on(snapshotMode, (m) => setMode(m), { defer: true }));
  const [confirming, setConfirming] = createSignal(false);
  const [busy, setBusy] = createSignal(false);

  const apply = async (next: string) => {
    setBusy(true);
    try {
      if (next === "danger-full-access") await props.client.enterFullAccess();
      else await props.client.setSandboxMode(next);
      setMode(next);
    } catch (err) {
      props.onError(errorText(err) || "切换沙箱模式失败");
    } finally {
      setBusy(false);
    }
  };
  const pick = (next: string) => {
    if (next === mode()) return;
    if (next === "danger-full-access") setConfirming(true);
    else void apply(next);
  };
  const setApprovalMode = async (next: string) => {
    setApproval(next);
    try {
      await props.client.setApprovalMode(next);
    } catch (err) {
      props.onError(errorText(err) || "切换审批模式失败");
    }
  };
  const Icon = () =>
    mode() === "danger-full-access" ? <ShieldAlert size={14} /> : mode() === "read-only" ? <ShieldCheck size={14} /> : <Shield size={14} />;

  return (
    <div class="sandbox-control" data-testid="sandbox-control" data-mode={mode()}>
      <label class="sandbox-control__field" title="沙箱模式">
        <Icon />
        <select
          aria-label="沙箱模式"
          name="sandboxMode"
          value={mode()}
          disabled={busy()}
          onChange={(e) => {
            const next = e.currentTarget.value;
            e.currentTarget.value = mode();
            pick(next);
          }}
        >
          <For each={SANDBOX_MODES}>{(m) => <option value={m.value}>{m.label}</option>}</For>
        </select>
      </label>
      <Show when={mode() !== "danger-full-access"}>
        <label class="sandbox-control__field" title="审批模式">
          <select aria-label="审批模式" name="approvalMode" value={approval()} onChange={(e) => void setApprovalMode(e.currentTarget.value)}>
            <For each={APPROVAL_MODES}>{(m) => <option value={m.value}>{m.label}</option>}</For>
          </select>
        </label>
      </Show>
      <Show when={confirming()}>
        <div class="models-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && setConfirming(false)}>
          <div
            class="models-dialog"
            role="alertdialog"
            aria-modal="true"
            aria-label="开启完全访问"
            data-testid="full-access-confirm"
            ref={(el) => layer(el, { close: () => setConfirming(false), modal: true })}
          >
            <h3>
              <ShieldAlert size={16} /> 开启完全访问？
            </h3>
            <p>智能体将不经审批直接执行命令、读写工作区之外的文件并访问网络。当前工作区中等待审批的请求会被一并允许。</p>
            <div class="model-form__actions">
              <span class="model-form__spacer" />
              <button type="button" class="models-btn" onClick={() => setConfirming(false)}>
                取消
              </button>
              <button
                type="button"
                class="models-btn models-btn--danger"
                data-action="confirm-full-access"
                onClick={() => {
                  setConfirming(false);
                  void apply("danger-full-access");
                }}
              >
                开启完全访问
              </button>
            </div>
          </div>
        </div>
      </Show>
    </div>
  );
}

const count = (n: number) => (n >= 10000 ? `${(n / 1000).toFixed(1)}k` : String(n));

export function UsageDisplay(props: { sessionId: string }) {
  const usage = () => displayedUsage(props.sessionId);
  const breakdown = () => {
    const b = usage()?.contextBreakdown;
    if (!b) return "";
    return BREAKDOWN_LABELS.filter(([k]) => Number(b[k] ?? 0) > 0)
      // A tip is one text the page cannot look up whole: each part is put in the page's language.
      .map(([k, label]) => `${t(label)} ${count(Number(b[k]))}`)
      .join(" · ");
  };
  return (
    <Show when={usage()}>
      {(u) => (
        <span class="usage-display" data-testid="usage-display" title={breakdown()}>
          <span class="usage-display__context">上下文 {count(u().lastPromptTokens || u().promptTokens)}</span>
          <span class="usage-display__total">
            {`输入 ${count(u().promptTokens)} / 输出 ${count(u().completionTokens)}`}
          </span>
        </span>
      )}
    </Show>
  );
}

export function ComposerTools(props: ComposerToolsProps) {
  const [error, setError] = createSignal("");
  return (
    <div class="composer-tools">
      <ModelChip {...props} onError={setError} />
      <SandboxControl {...props} onError={setError} />
      <UsageDisplay sessionId={props.sessionId} />
      <Show when={error()}>
        <span class="composer-tools__error" role="alert" onClick={() => setError("")}>
          {error()}
        </span>
      </Show>
    </div>
  );
}
