// The smaller capability views of the settings page: versions, usage and cost,
// tasks and todos, plan and memory, permissions and the resource checks.

import { createSignal, For, Show } from "solid-js";
import { History, Save, Square, Trash2 } from "lucide-solid";
import type { Json } from "../../bridge/state";
import type { SettingsContext } from "../settings/sections";
import { t } from "../../i18n/translate";
import { Value } from "../../i18n/values";
import { createRunner, Empty, list, Pill, Section, shortTime, tr } from "./common";

// Unknown figures arrive as null and show as a dash, never as 0.
export const figure = (v: unknown, digits = 0): string =>
  typeof v === "number" ? (digits ? v.toFixed(digits) : v.toLocaleString("en-US")) : "—";


export function VersionsSection(props: { ctx: SettingsContext }) {
  const versions = () => list(props.ctx.state?.versions);
  const runner = createRunner();
  return (
    <Section
      id="versions"
      title="文件版本"
      lead="智能体修改文件前保存的版本，可回滚或删除。"
      error={runner.error()}
      actions={
        <button type="button" class="danger" data-action="versions-clear" disabled={runner.busy() || !versions().length} onClick={() => void runner.run(() => props.ctx.client.clearVersions())}>
          <Trash2 size={14} /> 清空
        </button>
      }
    >
      <Show when={versions().length} fallback={<Empty text="暂无保存的版本。" />}>
        <table class="cap-table" data-list="versions">
          <thead>
            <tr>
              <th>时间</th>
              <th>文件名</th>
              <th>说明</th>
              <th />
            </tr>
          </thead>
          <tbody>
            <For each={versions()}>
              {(v) => (
                <tr data-id={v.id}>
                  <td class="cap-nowrap">{shortTime(v.createdAt)}</td>
                  <td class="cap-mono cap-clip" translate="no">
                    {v.file}
                  </td>
                  <td class="cap-clip" translate="no">
                    {v.summary}
                  </td>
                  <td class="cap-row-actions">
                    <button type="button" class="icon" aria-label={tr(props.ctx.language, "回滚 {name}", { name: v.file })} disabled={runner.busy()} onClick={() => void runner.run(() => props.ctx.client.rollbackVersion(v.id))}>
                      <History size={14} />
                    </button>
                    <button type="button" class="icon danger" aria-label={tr(props.ctx.language, "删除版本 {name}", { name: v.file })} disabled={runner.busy()} onClick={() => void runner.run(() => props.ctx.client.deleteVersion(v.id))}>
                      <Trash2 size={14} />
                    </button>
                  </td>
                </tr>
              )}
            </For>
          </tbody>
        </table>
      </Show>
    </Section>
  );
}

export function UsageSection(props: { ctx: SettingsContext }) {
  const u = () => (props.ctx.state?.usageSummary ?? {}) as Json;
  const items = () => list(props.ctx.state?.costItems);
  return (
    <Section id="usage" title="用量与费用" lead="按轮次统计的令牌与费用；内核未知的数值显示为 —。">
      <dl class="cap-stats" data-usage>
        <div>
          <dt>轮次</dt>
          <dd>{figure(u().rounds)}</dd>
        </div>
        <div>
          <dt>输入令牌</dt>
          <dd>{figure(u().inputTokens)}</dd>
        </div>
        <div>
          <dt>输出令牌</dt>
          <dd>{figure(u().replyTokens)}</dd>
        </div>
        <div>
          <dt>缓存令牌</dt>
          <dd>{figure(u().cachedInputTokens)}</dd>
        </div>
        <div>
          <dt>总令牌</dt>
          <dd>{figure(u().totalTokens)}</dd>
        </div>
        <div>
          <dt>费用 (USD)</dt>
          <dd>{figure(u().costUsd, 4)}</dd>
        </div>
      </dl>
      <Show when={u().unknownCostRounds || u().unknownUsageRounds}>
        <p class="cap-note">
          {tr(props.ctx.language, "{usage} 轮用量未知，{cost} 轮费用未知", {
            usage: u().unknownUsageRounds ?? 0,
            cost: u().unknownCostRounds ?? 0,
          })}
        </p>
      </Show>
      <h3>每轮明细</h3>
      <Show when={items().length} fallback={<Empty text="暂无用量记录。" />}>
        <table class="cap-table" data-list="cost-items">
          <thead>
            <tr>
              <th>时间</th>
              <th>所用模型</th>
              <th class="num">输入</th>
              <th class="num">输出</th>
              <th class="num">总计</th>
              <th class="num">费用</th>
            </tr>
          </thead>
          <tbody>
            <For each={items()}>
              {(c) => (
                <tr>
                  <td class="cap-nowrap">{shortTime(c.time)}</td>
                  <td translate="no">{c.model}</td>
                  <td class="num">{figure(c.inputTokens)}</td>
                  <td class="num">{figure(c.replyTokens)}</td>
                  <td class="num">{figure(c.totalTokens)}</td>
                  <td class="num">{figure(c.costUsd, 4)}</td>
                </tr>
              )}
            </For>
          </tbody>
        </table>
      </Show>
    </Section>
  );
}

export function TasksSection(props: { ctx: SettingsContext }) {
  const tasks = () => list(props.ctx.state?.tasks);
  const todos = () => list(props.ctx.state?.todos);
  const runner = createRunner();
  return (
    <Section id="tasks" title="任务与待办" lead="内核的后台任务与正在运行的对话，以及智能体的待办清单。" error={runner.error()}>
      <Show when={tasks().length} fallback={<Empty text="没有后台任务。" />}>
        <table class="cap-table" data-list="tasks">
          <thead>
            <tr>
              <th>任务</th>
              <th>状态</th>
              <th>详情</th>
              <th>开始</th>
              <th />
            </tr>
          </thead>
          <tbody>
            <For each={tasks()}>
              {(t) => (
                <tr data-id={t.id}>
                  <td class="cap-strong cap-clip" translate="no">
                    {t.label || t.id}
                  </td>
                  <td>
                    <Pill status={t.status} />
                  </td>
                  <td class="cap-clip cap-sub" title={t.detail}>
                    <TaskDetail text={String(t.detail ?? "")} />
                  </td>
                  <td class="cap-nowrap">{shortTime(t.updatedAt)}</td>
                  <td class="cap-row-actions">
                    <Show when={t.canKill}>
                      <button type="button" class="icon danger" aria-label={tr(props.ctx.language, "终止 {name}", { name: t.label || t.id })} data-action="task-kill" disabled={runner.busy()} onClick={() => void runner.run(() => props.ctx.client.killTask(t.id))}>
                        <Square size={14} />
                      </button>
                    </Show>
                  </td>
                </tr>
              )}
            </For>
          </tbody>
        </table>
      </Show>
      <h3>待办</h3>
      <Show when={todos().length} fallback={<Empty text="暂无待办。" />}>
        <ul class="cap-lines" data-list="todos">
          <For each={todos()}>
            {(t) => (
              <li data-id={t.id}>
                <Pill status={t.status} /> <span translate="no">{t.content}</span>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </Section>
  );
}

export function MemorySection(props: { ctx: SettingsContext }) {
  const plan = () => (props.ctx.state?.plan ?? {}) as Json;
  const memory = () => (props.ctx.state?.memory ?? {}) as Json;
  const runner = createRunner();
  const [note, setNote] = createSignal("");
  const [scope, setScope] = createSignal("");
  const save = async () => {
    if (await runner.run(() => props.ctx.client.saveMemoryNote(scope(), note()))) setNote("");
  };
  const docs = (): Json[] => [
    ...list(memory().documents),
    ...list(memory().projects).flatMap((p) => list(p.documents).map((d) => ({ ...d, project: p.name || p.root }))),
  ];
  return (
    <Section id="memory" title="计划与记忆" lead="当前计划，以及智能体跨会话记住的笔记。" error={runner.error()}>
      <h3>计划</h3>
      <Show when={plan().hasPlan} fallback={<Empty text="当前没有计划。" />}>
        <div class="cap-plan" data-plan>
          <Show when={plan().workspaceCurrent}>
            <p class="cap-note" translate="no">
              {plan().workspaceCurrent}
            </p>
          </Show>
          <pre class="cap-mono">{plan().content}</pre>
          <Show when={plan().updatedAt}>
            <p class="cap-sub">{tr(props.ctx.language, "更新于 {time}", { time: shortTime(plan().updatedAt) })}</p>
          </Show>
        </div>
      </Show>
      <h3>记忆</h3>
      <Show when={docs().length} fallback={<Empty text="暂无记忆。" />}>
        <ul class="cap-cards" data-list="memory">
          <For each={docs()}>
            {(d) => (
              <li class="cap-card">
                <div class="cap-card__body">
                  <div class="cap-card__title">
                    <Show when={d.project} fallback={<Value class="cap-tag" of={d.scope} />}>
                      <span class="cap-tag" translate="no">
                        {d.project}
                      </span>
                    </Show>
                    <code class="cap-sub cap-clip" translate="no">
                      {d.path}
                    </code>
                  </div>
                  <pre class="cap-mono">{d.content}</pre>
                </div>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <div class="cap-form" data-form="memory-note">
        <label>
          <span>新笔记</span>
          <textarea name="memory-note" rows={3} value={note()} onInput={(e) => setNote(e.currentTarget.value)} />
        </label>
        <div class="cap-form__actions">
          <select name="memory-scope" value={scope()} onChange={(e) => setScope(e.currentTarget.value)}>
            <option value="">默认范围</option>
            <option value="global">全局</option>
            <option value="project">当前项目</option>
          </select>
          <button type="button" class="primary" data-action="memory-save" disabled={runner.busy() || !note().trim()} onClick={() => void save()}>
            <Save size={14} /> 保存笔记
          </button>
        </div>
      </div>
    </Section>
  );
}

const SANDBOX_MODES: [string, string][] = [
  ["read-only", "只读"],
  ["workspace-write", "工作区可写"],
  ["danger-full-access", "完全访问"],
];

export function PermissionSection(props: { ctx: SettingsContext }) {
  const p = () => (props.ctx.state?.permission ?? {}) as Json;
  const runner = createRunner();
  const choose = (mode: string) =>
    void runner.run(() => (mode === "danger-full-access" ? props.ctx.client.enterFullAccess() : props.ctx.client.setSandboxMode(mode)));
  return (
    <Section id="permission" title="权限" lead="执行方式、沙箱与审批方式。" error={runner.error()}>
      <div class="settings-row">
        <span>沙箱</span>
        <div class="cap-segmented" role="radiogroup" aria-label="沙箱">
          <For each={SANDBOX_MODES}>
            {([mode, label]) => (
              <button type="button" role="radio" aria-checked={p().sandboxMode === mode} data-mode={mode} disabled={runner.busy()} onClick={() => choose(mode)}>
                {label}
              </button>
            )}
          </For>
        </div>
      </div>
      <div class="settings-row">
        <span>执行方式</span>
        <Value of={p().executionMode} />
      </div>
      <div class="settings-row">
        <span>审批方式</span>
        <Show when={p().approvalMode} fallback="—">
          <Value of={p().approvalMode} />
        </Show>
      </div>
      <div class="settings-row">
        <span>允许的类别</span>
        <span class="cap-tags">
          <For each={list(p().allowedCategories)} fallback={<span class="cap-sub">—</span>}>
            {(c) => <Value class="cap-tag" of={c} />}
          </For>
        </span>
      </div>
      <Show when={p().hasPendingDiff}>
        <div class="settings-row">
          <span>待审阅改动</span>
          <code translate="no">{p().pendingDiffPath}</code>
        </div>
      </Show>
    </Section>
  );
}

export function ResourcesSection(props: { ctx: SettingsContext }) {
  const rows = () => list(props.ctx.state?.resourceChecks);
  return (
    <Section id="resources" title="资源检查" lead="桌面外壳与内核桥接的就绪情况。">
      <Show when={rows().length} fallback={<Empty text="完整状态加载后显示。" />}>
        <table class="cap-table" data-list="resource-checks">
          <tbody>
            <For each={rows()}>
              {(r) => (
                <tr data-check={r.name}>
                  <td class="cap-strong cap-nowrap">{resourceCheckText(r).name}</td>
                  <td>
                    <Pill status={r.status} />
                  </td>
                  <td class="cap-sub">{resourceCheckText(r).detail}</td>
                </tr>
              )}
            </For>
          </tbody>
        </table>
      </Show>
    </Section>
  );
}

// A task's detail: the runtime's log lines, or the workspace it runs in after a label.
function TaskDetail(props: { text: string }) {
  const parts = () => /^(.*工作区:)\s*(.+)$/.exec(props.text);
  return (
    <Show when={parts()} fallback={<span translate="no">{props.text}</span>}>
      {(p) => (
        <>
          {p()[1]} <span translate="no">{p()[2]}</span>
        </>
      )}
    </Show>
  );
}

// The back end names its readiness rows after its own parts ("Wails v3 宿主", "bridge /
// adapter"); the user reads what each means for them.
export const RESOURCE_CHECKS: Record<string, { name: string; ready?: string; other?: string }> = {
  "Wails v3 宿主": { name: "桌面窗口", ready: "窗口、标题栏与页面事件已就绪。" },
  共享核心桥接: { name: "内核连接", ready: "对话、终端、任务、审批、模型与扩展状态已与内核同步。", other: "内核连接尚未就绪。" },
  "线程 / 会话 / 聊天": { name: "对话", ready: "会话列表、消息区、输入框与工作区切换共用同一份状态。" },
  "会话内确认 / 通知 / 命令面板": { name: "审批、通知与命令面板", ready: "审批、问询、通知与命令可在对话中处理。" },
  "Bash / 会话内变更 / Worktree 入口": { name: "终端、变更与工作树", ready: "终端命令、消息内的变更审阅与工作树提示可用。" },
  工具与管理页面: { name: "工具与管理页面", ready: "模型、MCP、LSP、技能、插件、规则、设置与文件版本页面显示内核的实时状态。" },
  文件对话框与剪贴板: { name: "文件对话框与剪贴板", ready: "附件与工作区选择、诊断包导出和剪贴板读写可用。", other: "剪贴板无法读取。" },
  日志与诊断桥接: { name: "日志与诊断", ready: "日志、崩溃报告与诊断包导出可用。" },
};

export function resourceCheckText(r: Json): { name: string; detail: string } {
  const name = String(r.name ?? "");
  const detail = String(r.detail ?? "");
  const window = /^当前窗口 (\d+)x(\d+)，最大化=(true|false)。$/.exec(detail);
  if (window) {
    const state = window[3] === "true" ? "已最大化" : "未最大化";
    return { name: t("窗口状态"), detail: t("当前窗口 {width}×{height}，{state}。", { width: window[1], height: window[2], state: t(state) }) };
  }
  const known = RESOURCE_CHECKS[name];
  if (!known) return { name, detail };
  const text = r.status === "ready" ? known.ready : known.other;
  return { name: known.name, detail: text ?? detail };
}

