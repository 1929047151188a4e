import { createEffect, createMemo, createSignal, For, on, onCleanup, Show } from "solid-js";
import type { CronVerifyResult } from "../../bridge/bound";
import type { Client } from "../../bridge/client";
import { errorText, isCancelled } from "../../bridge/errors";
import type { BootstrapState, Json } from "../../bridge/state";
import { layer } from "../../app/layer";
import {
  CHAT_CREATE_FORM,
  dotState,
  formatTime,
  headerCount,
  QUICK_SCHEDULES,
  readableSchedule,
  cronErrorText,
  runDetailText,
  runStatus,
} from "./schedule";
import { Value } from "../../i18n/values";
import { t as uiText } from "../../i18n/translate";
import "./automations.css";

type Tab = "custom" | "history" | "presets";

export interface AutomationsPageProps {
  state: BootstrapState | null;
  client: Client;
  // Switches to the chat page, showing `sessionId` when one is given.
  openChat: (sessionId?: string) => void;
}

const failure = (err: unknown, fallback: string) => {
  const text = errorText(err) || fallback;
  const cron = /^cron 表达式不合法：([\s\S]+)$/.exec(text);
  return cron ? uiText("cron 表达式不合法：{reason}", { reason: cronErrorText(cron[1]) }) : text;
};

function ScheduleTags(props: { schedule: string }) {
  return (
    <Show when={props.schedule.trim()} fallback={<span class="auto-tag">手动触发</span>}>
      <span class="auto-tag auto-tag--readable">{readableSchedule(props.schedule)}</span>
      <code class="auto-tag auto-tag--raw">{props.schedule.trim()}</code>
    </Show>
  );
}

export function AutomationsPage(props: AutomationsPageProps) {
  const [tab, setTab] = createSignal<Tab>("custom");
  const [error, setError] = createSignal("");
  const [editing, setEditing] = createSignal<Json | null | undefined>(undefined); // null: new
  const [confirming, setConfirming] = createSignal<Json | null>(null);
  const [busy, setBusy] = createSignal("");

  const templates = createMemo<Json[]>(() => props.state?.automationTemplates ?? []);
  const runs = createMemo<Json[]>(() => props.state?.automationRuns ?? []);
  const custom = () => templates().filter((t) => !t.preset);
  const presets = () => templates().filter((t) => t.preset);

  const act = async (key: string, fallback: string, fn: () => Promise<unknown>) => {
    setBusy(key);
    setError("");
    try {
      return await fn();
    } catch (err) {
      if (!isCancelled(err)) setError(failure(err, fallback));
      return undefined;
    } finally {
      setBusy("");
    }
  };

  const run = async (t: Json) => {
    const next = (await act(`run:${t.id}`, "运行自动化模板失败", () => props.client.runAutomationTemplate(t.id))) as
      | BootstrapState
      | undefined;
    if (next) props.openChat(next.currentSessionId);
  };
  const toggle = (t: Json) =>
    act(`toggle:${t.id}`, "切换定时任务失败", () => props.client.toggleAutomationTemplate(t.id, !t.enabled));
  const edit = (t: Json) => {
    if (t.preset) return setError("预设模板不能编辑，请新建自定义模板");
    setEditing(t);
  };
  const askDelete = (t: Json) => {
    if (t.preset) return setError("预设模板不能删除");
    setConfirming(t);
  };
  const remove = async () => {
    const t = confirming();
    setConfirming(null);
    if (t) await act(`delete:${t.id}`, "删除模板失败", () => props.client.deleteAutomationTemplate(t.id));
  };
  const createInChat = async () => {
    const next = (await act("chat", "创建对话失败", () => props.client.createSession(props.state?.activeWorkspace ?? ""))) as
      | BootstrapState
      | undefined;
    // The new conversation is the one shown and marked, not the one before it.
    props.openChat(next?.currentSessionId);
    fillComposer(CHAT_CREATE_FORM);
  };

  return (
    <section class="automations-page" data-page-view="automations">
      <header class="auto-head">
        <div>
          <p class="auto-lead">
            启用定时后按 cron 表达式自动运行，结果发送到对应工作区的对话；「在对话中创建」由 AI 把需求整理成模板。
          </p>
          <p class="auto-count" data-testid="automation-count">
            {headerCount(templates(), runs())}
          </p>
        </div>
        <div class="auto-head__actions">
          <button type="button" onClick={() => setEditing(null)} data-action="create">
            手动创建
          </button>
          <button type="button" data-tip="开一个新对话，补充需求后由 AI 创建模板" onClick={() => void createInChat()}>
            在对话中创建
          </button>
        </div>
      </header>
      <Show when={error()}>
        <p class="error auto-error" role="alert">
          {error()}
        </p>
      </Show>
      <nav class="auto-tabs" role="tablist">
        <For each={[["custom", "已配置", custom().length], ["history", "执行历史", runs().length], ["presets", "任务模板", presets().length]] as const}>
          {([id, label, n]) => (
            <button type="button" role="tab" aria-selected={tab() === id} data-tab={id} onClick={() => setTab(id)}>
              {label} <span class="auto-tabs__count">{n}</span>
            </button>
          )}
        </For>
      </nav>

      <Show when={tab() === "custom"}>
        <Show when={custom().length} fallback={<p class="muted auto-empty">还没有配置模板。点右上角「手动创建」直接填写，或「在对话中创建」交给 AI 整理。</p>}>
          <ul class="auto-list">
            <For each={custom()}>
              {(t) => (
                <li class="auto-card" data-template-id={t.id}>
                  <span class={`auto-dot auto-dot--${dotState(t)}`} aria-hidden="true" />
                  <div class="auto-card__body">
                    {/* The user's own words. */}
                    <div class="auto-card__title" translate="no">
                      {t.title}
                    </div>
                    <div class="auto-card__desc" translate="no">
                      {t.description || t.prompt}
                    </div>
                    <div class="auto-card__tags">
                      <ScheduleTags schedule={String(t.schedule ?? "")} />
                      <Show when={t.enabled && t.nextRunAt}>
                        <span class="auto-next">{`下次 ${formatTime(t.nextRunAt)}`}</span>
                      </Show>
                    </div>
                  </div>
                  <div class="auto-card__actions">
                    <Show when={String(t.schedule ?? "").trim()}>
                      <button type="button" data-action="toggle" disabled={!!busy()} onClick={() => void toggle(t)}>
                        {t.enabled ? "停用" : "启用"}
                      </button>
                    </Show>
                    <button type="button" data-action="run" disabled={!!busy()} onClick={() => void run(t)}>
                      运行
                    </button>
                    <button type="button" data-action="edit" onClick={() => edit(t)}>
                      编辑
                    </button>
                    <button type="button" data-action="delete" class="danger" onClick={() => askDelete(t)}>
                      删除
                    </button>
                  </div>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </Show>

      <Show when={tab() === "history"}>
        <Show when={runs().length} fallback={<p class="muted auto-empty">暂无运行记录。运行任一模板或等定时触发后会出现在这里。</p>}>
          <ul class="auto-list auto-runs">
            <For each={runs()}>
              {(r) => {
                const status = () => runStatus(r, props.state?.sessions ?? []);
                return (
                  <li class="auto-run" data-run-id={r.id} data-status={status()}>
                    <button
                      type="button"
                      class="auto-run__open"
                      disabled={!r.sessionId}
                      data-tip={r.sessionId ? "打开这次运行的对话" : undefined}
                      onClick={() => props.openChat(r.sessionId)}
                    >
                      <div class="auto-run__main">
                        <div class="auto-card__title">{r.title}</div>
                        <div class="auto-card__desc" translate={runDetailText(String(r.detail ?? "")).ours ? undefined : "no"}>
                          {runDetailText(String(r.detail ?? "")).text}
                        </div>
                      </div>
                      <Value class={`auto-pill auto-pill--${status()}`} of={status()} />
                      <time class="auto-run__time">{formatTime(r.updatedAt || r.createdAt)}</time>
                    </button>
                  </li>
                );
              }}
            </For>
          </ul>
        </Show>
      </Show>

      <Show when={tab() === "presets"}>
        <ul class="auto-list auto-presets">
          <For each={presets()}>
            {(t) => {
              const scheduled = () => !!String(t.schedule ?? "").trim();
              return (
                <li class="auto-card" data-template-id={t.id}>
                  <span class="auto-icon" aria-hidden="true">
                    {scheduled() ? "◷" : "✋"}
                  </span>
                  <div class="auto-card__body">
                    <div class="auto-card__title">
                      {t.title} <span class="auto-kind">{scheduled() ? "定时模板" : "手动模板"}</span>
                    </div>
                    <div class="auto-card__desc">{t.description}</div>
                    <div class="auto-card__tags">
                      <ScheduleTags schedule={String(t.schedule ?? "")} />
                      <Show when={t.enabled && t.nextRunAt}>
                        <span class="auto-next">{`下次 ${formatTime(t.nextRunAt)}`}</span>
                      </Show>
                    </div>
                  </div>
                  <div class="auto-card__actions">
                    <Show when={scheduled()}>
                      <button type="button" data-action="toggle" disabled={!!busy()} onClick={() => void toggle(t)}>
                        {t.enabled ? "停用定时" : "启用定时"}
                      </button>
                    </Show>
                    <button type="button" data-action="run" disabled={!!busy()} onClick={() => void run(t)}>
                      运行
                    </button>
                  </div>
                </li>
              );
            }}
          </For>
        </ul>
      </Show>

      <Show when={editing() !== undefined}>
        <TemplateEditor
          template={editing() ?? null}
          client={props.client}
          activeWorkspace={props.state?.activeWorkspace ?? ""}
          onClose={() => setEditing(undefined)}
        />
      </Show>
      <Show when={confirming()}>
        {(t) => <ConfirmDelete title={t().title} onConfirm={() => void remove()} onCancel={() => setConfirming(null)} />}
      </Show>
    </section>
  );
}

// Puts the text into the chat composer once the chat page shows it.
function fillComposer(text: string, tries = 20) {
  const input = document.querySelector<HTMLTextAreaElement>(".composer__input, .composer textarea");
  if (!input) {
    if (tries > 0) requestAnimationFrame(() => fillComposer(text, tries - 1));
    return;
  }
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.focus();
}

function ConfirmDelete(props: { title: string; onConfirm: () => void; onCancel: () => void }) {
  return (
    <div class="dialog-backdrop" role="presentation">
      <div class="dialog dialog--danger" role="alertdialog" aria-modal="true" aria-label="删除自动化模板" ref={(el) => layer(el, { close: () => props.onCancel(), modal: true })}>
        <h3>删除自动化模板</h3>
        <p>{`确认删除「${props.title}」吗？删除后无法恢复。`}</p>
        <div class="dialog__actions">
          <button type="button" class="danger" data-action="confirm-delete" onClick={props.onConfirm}>
            删除
          </button>
          <button type="button" onClick={props.onCancel}>
            取消
          </button>
        </div>
      </div>
    </div>
  );
}

// The back end's verdict on the schedule it was asked about.
type CronCheck = CronVerifyResult & { expression: string };

export function TemplateEditor(props: {
  template: Json | null;
  client: Client;
  activeWorkspace: string;
  onClose: () => void;
}) {
  const t = props.template;
  const [title, setTitle] = createSignal(String(t?.title ?? ""));
  const [description, setDescription] = createSignal(String(t?.description ?? ""));
  const [prompt, setPrompt] = createSignal(String(t?.prompt ?? ""));
  const [schedule, setSchedule] = createSignal(String(t?.schedule ?? ""));
  const [enabled, setEnabled] = createSignal(t ? !!t.enabled : true);
  const [workspace, setWorkspace] = createSignal(String(t?.workspacePath ?? ""));
  const [check, setCheck] = createSignal<CronCheck | null>(null);
  const [error, setError] = createSignal("");
  // A complaint about the form goes once the user edits what it was about.
  createEffect(on([title, prompt, schedule], () => setError(""), { defer: true }));
  const [saving, setSaving] = createSignal(false);

  // Only the answer for the latest expression counts.
  let asked = 0;
  createEffect(
    on(
      () => schedule().trim(),
      (expression) => {
        const seq = ++asked;
        if (!expression) return setCheck(null);
        props.client
          .verifyCronExpression(expression)
          .then((r: Json) => {
            if (seq !== asked) return;
            setCheck({ expression, valid: !!r?.valid, nextRun: String(r?.nextRun ?? ""), error: String(r?.error ?? "") });
          })
          .catch(() => {
            /* the check is advisory; the back end validates on save */
          });
      },
    ),
  );

  const checkText = () => {
    const c = check();
    if (!c || c.expression !== schedule().trim()) return "";
    if (!c.valid) return cronErrorText(c.error);
    return c.nextRun ? `✓ 合法，下次运行约 ${formatTime(c.nextRun)}` : "✓ 合法";
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    setError("");
    if (!title().trim()) return setError("请填写模板标题");
    if (!prompt().trim()) return setError("请填写提示词");
    const c = check();
    if (schedule().trim() && c && c.expression === schedule().trim() && !c.valid)
      return setError(uiText("cron 表达式不合法：{reason}", { reason: cronErrorText(c.error) }));
    setSaving(true);
    try {
      await props.client.saveAutomationTemplate({
        originalId: String(t?.id ?? ""),
        title: title().trim(),
        description: description().trim(),
        prompt: prompt().trim(),
        schedule: schedule().trim(),
        enabled: enabled(),
        workspacePath: workspace().trim(),
      });
      props.onClose();
    } catch (err) {
      if (!isCancelled(err)) setError(failure(err, "保存模板失败"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div class="dialog-backdrop" role="presentation">
      <form
        class="dialog auto-editor"
        role="dialog"
        aria-modal="true"
        aria-label={t ? "编辑模板" : "新增模板"}
        ref={(el) => layer(el, { close: () => props.onClose(), modal: true })}
        onSubmit={(e) => void submit(e)}
      >
        <header class="auto-editor__head">
          <h3>{t ? "编辑模板" : "新增模板"}</h3>
          <p class="muted">{t ? `编辑「${t.title}」` : "新增自动化模板"}</p>
        </header>
        <label>
          标题
          <input name="title" placeholder="例如：每日晨间巡检" value={title()} onInput={(e) => setTitle(e.currentTarget.value)} />
        </label>
        <label>
          描述（可选）
          <input
            name="description"
            placeholder="一句话说明这个模板做什么"
            value={description()}
            onInput={(e) => setDescription(e.currentTarget.value)}
          />
        </label>
        <label>
          提示词
          <textarea name="prompt" rows={4} placeholder="运行时发送给 AI 的指令" value={prompt()} onInput={(e) => setPrompt(e.currentTarget.value)} />
        </label>
        <label>
          Cron 表达式（留空 = 手动模板，不参与定时）
          <input
            name="schedule"
            class="auto-mono"
            placeholder="分 时 日 月 周，例如 0 9 * * *"
            value={schedule()}
            onInput={(e) => setSchedule(e.currentTarget.value)}
          />
        </label>
        <div class="auto-quick">
          <For each={QUICK_SCHEDULES}>
            {([label, expr]) => (
              <button type="button" onClick={() => setSchedule(expr)}>
                {label}
              </button>
            )}
          </For>
        </div>
        <Show when={checkText()}>
          <p class="auto-check" data-valid={check()?.valid ? "true" : "false"} data-testid="cron-check">
            {checkText()}
          </p>
        </Show>
        <label class="auto-switch">
          <input type="checkbox" name="enabled" checked={enabled()} onChange={(e) => setEnabled(e.currentTarget.checked)} />
          启用定时调度
        </label>
        <label>
          绑定工作区（留空 = 当前活动工作区）
          <input
            name="workspacePath"
            placeholder={props.activeWorkspace || "当前活动工作区"}
            value={workspace()}
            onInput={(e) => setWorkspace(e.currentTarget.value)}
          />
        </label>
        <Show when={error()}>
          <p class="error" role="alert">
            {error()}
          </p>
        </Show>
        <div class="dialog__actions">
          <button type="button" onClick={props.onClose}>
            取消
          </button>
          <button type="submit" class="primary" disabled={saving()} data-action="save">
            {saving() ? "保存中..." : t ? "保存修改" : "创建模板"}
          </button>
        </div>
      </form>
    </div>
  );
}
