// Schedules as people read them, and the page's other small rules.

import type { Json } from "../../bridge/state";

const DAY_NAMES: Record<string, string> = { "0": "日", "7": "日", "1": "一", "2": "二", "3": "三", "4": "四", "5": "五", "6": "六" };

const pad = (v: string) => (/^\d+$/.test(v) ? v.padStart(2, "0") : v);

export function readableSchedule(expression: string): string {
  const text = (expression ?? "").trim();
  if (!text) return "手动";
  const fields = text.split(/\s+/);
  if (fields.length !== 5) return text;
  const [minute, hour, day, month, weekday] = fields;
  const everyDay = day === "*" && month === "*";
  if (minute === "0" && hour !== "*" && everyDay && weekday === "1-5") return `工作日 ${pad(hour)}:00`;
  if (minute === "0" && hour !== "*" && everyDay && /^\d+$/.test(weekday))
    return `每周${DAY_NAMES[weekday] ?? weekday} ${pad(hour)}:00`;
  if (minute === "0" && hour === "*" && everyDay && weekday === "*") return "每小时整点";
  if (minute !== "*" && minute !== "0" && hour !== "*" && everyDay && weekday === "*") return `每天 ${pad(hour)}:${pad(minute)}`;
  if (minute === "0" && hour !== "*" && everyDay && weekday === "*") return `每天 ${pad(hour)}:00`;
  return text;
}

export const QUICK_SCHEDULES: Array<[label: string, expression: string]> = [
  ["每天 09:00", "0 9 * * *"],
  ["工作日 18:00", "0 18 * * 1-5"],
  ["每周一 09:00", "0 9 * * 1"],
  ["每小时整点", "0 * * * *"],
  ["每 30 分钟", "*/30 * * * *"],
];

export const CHAT_CREATE_FORM = [
  "/automation 创建自动化任务模板",
  "",
  "【模板名称】：（例如：每日站报）",
  "【模板说明】：（一句话说明用途）",
  "【执行内容】：（这个自动化每次运行时要做什么；会作为提示词发给 AI，请写清楚可独立执行）",
  "【触发方式】：（cron 表达式，如「0 9 * * *」= 每天 9 点；写「手动」= 不定时、手动触发）",
].join("\n");

export function headerCount(templates: Json[], runs: Json[]): string {
  const enabled = templates.filter((t) => t?.enabled === true).length;
  if (!enabled) return "暂无启用模板";
  return `已启用 ${enabled} 个模板 · ${runs.length} 条记录`;
}

export type DotState = "manual" | "active" | "paused";
export function dotState(t: Json): DotState {
  if (!String(t?.schedule ?? "").trim()) return "manual";
  return t?.enabled ? "active" : "paused";
}

// "2024-03-06 09:00" in local time; the text itself when it is no time.
export function formatTime(iso: string): string {
  const d = new Date(iso);
  if (!iso || Number.isNaN(d.getTime())) return iso ?? "";
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

export const RUN_STATUS_TEXT: Record<string, string> = { queued: "排队中", running: "运行中", failed: "失败" };
