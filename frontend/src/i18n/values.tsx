// Words the runtime sends as values (statuses, tones, modes, sources, scopes) and the
// labels the interface shows for them. A value without a label is the runtime's own
// word and is shown as data, untranslated.

import { Show } from "solid-js";

export const VALUE_TEXT: Record<string, string> = {
  // Statuses of tasks, todos, servers, checks and runs.
  running: "运行中",
  ready: "就绪",
  enabled: "已启用",
  disabled: "已停用",
  active: "进行中",
  paused: "已暂停",
  idle: "空闲",
  starting: "启动中",
  stopped: "已停止",
  exited: "已退出",
  completed: "已完成",
  complete: "已完成",
  done: "已完成",
  succeeded: "已成功",
  in_progress: "进行中",
  pending: "未开始",
  queued: "排队中",
  waiting: "等待中",
  blocked: "受阻",
  cancelled: "已取消",
  canceled: "已取消",
  killed: "已终止",
  failed: "失败",
  error: "错误",
  timeout: "超时",
  baseline: "未就绪",
  installed: "已安装",
  installing: "安装中",
  "not-installed": "未安装",
  not_installed: "未安装",
  missing: "未安装",
  unavailable: "不可用",
  // Notice tones.
  success: "成功",
  info: "提示",
  warning: "警告",
  danger: "错误",
  // Modes of execution, approval and the sandbox, and permission categories.
  auto: "自动",
  manual: "手动",
  "on-request": "需要时询问",
  "on-failure": "失败时询问",
  untrusted: "不信任时询问",
  never: "从不询问",
  always: "每次询问",
  "read-only": "只读",
  "workspace-write": "工作区可写",
  "danger-full-access": "完全访问",
  read: "读取",
  write: "写入",
  execute: "执行",
  network: "网络",
  // Where skills and plugins come from, and the scopes of memory notes.
  builtin: "内置",
  "built-in": "内置",
  user: "用户",
  market: "市场",
  plugin: "插件",
  project: "项目",
  workspace: "工作区",
  global: "全局",
  session: "会话",
  local: "本机",
  remote: "远程",
  // Risk levels of an approval, and who wrote a message ("user" is above).
  low: "低",
  medium: "中",
  high: "高",
  critical: "严重",
  assistant: "助手",
  system: "系统",
  // Where a model's capability flag came from.
  catalog: "来自模型目录",
  probe: "来自连接检测",
  // Request formats of provider connections.
  openai_chat: "OpenAI 对话接口",
  openai_responses: "OpenAI 响应接口",
  anthropic_messages: "Anthropic 消息接口",
};

// The label of a runtime value, or null when the interface has none.
export function valueLabel(word: unknown): string | null {
  const key = String(word ?? "").trim();
  return VALUE_TEXT[key] ?? VALUE_TEXT[key.toLowerCase()] ?? null;
}

// A runtime value as the interface shows it: its label, else the word itself as data.
// A feature with words of its own gives their labels in `names`.
export function Value(props: { of: unknown; class?: string; names?: Record<string, string> }) {
  const label = () => props.names?.[String(props.of ?? "")] ?? valueLabel(props.of);
  return (
    <Show when={label()} fallback={<span class={props.class} translate="no">{String(props.of ?? "")}</span>}>
      <span class={props.class}>{label()}</span>
    </Show>
  );
}
