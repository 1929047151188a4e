// Schedules as people read them, and the page's other small rules.

import type { Json } from "../../bridge/state";
import { t } from "../../i18n/translate";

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


// The schedule parser reports in English; the page says the same in its own words.
const CRON_ERRORS: Array<[RegExp, string]> = [
  [/failed to parse int from (?<expr>.*)$/, "「{expr}」不是整数"],
  [/negative number \((?<n>-?\d+)\) not allowed: (?<expr>.*)$/, "不允许负数（{n}）：{expr}"],
  [/too many slashes: (?<expr>.*)$/, "斜杠过多：{expr}"],
  [/too many hyphens: (?<expr>.*)$/, "连字符过多：{expr}"],
  [/beginning of range \((?<a>\d+)\) below minimum \((?<b>\d+)\): (?<expr>.*)$/, "范围起点 {a} 小于最小值 {b}：{expr}"],
  [/end of range \((?<a>\d+)\) above maximum \((?<b>\d+)\): (?<expr>.*)$/, "范围终点 {a} 大于最大值 {b}：{expr}"],
  [/beginning of range \((?<a>\d+)\) beyond end of range \((?<b>\d+)\): (?<expr>.*)$/, "范围起点 {a} 大于终点 {b}：{expr}"],
  [/step of range should be a positive number: (?<expr>.*)$/, "步长必须是正数：{expr}"],
  [/missing unit in duration "(?<expr>.*)"$/, "时长「{expr}」缺少单位"],
  [/unknown unit "(?<unit>.*)" in duration "(?<expr>.*)"$/, "时长「{expr}」的单位「{unit}」无法识别"],
  [/(?:invalid|failed to parse) duration "?(?<expr>[^":]*)/, "无效的时长「{expr}」"],
  [/(?:unknown time zone|provided bad location) (?<expr>[^:]*)/, "未知时区 {expr}"],
  [/empty schedule expression$/, "表达式为空"],
  [/missing schedule after time zone: (?<expr>.*)$/, "时区后缺少时间字段：{expr}"],
  [/unrecognized descriptor: (?<expr>.*)$/, "无法识别的描述符：{expr}"],
  [/expected exactly 5 fields, found (?<n>\d+): (?<expr>.*)$/, "需要 5 个字段，实际 {n} 个：{expr}"],
  [/@every needs a positive duration, got (?<expr>.*)$/, "@every 的间隔必须大于 0：{expr}"],
  [/schedule never fires: none of its months has the day of month it names: (?<expr>.*)$/, "该表达式永远不会触发，所列月份中没有这一天：{expr}"],
];

// Why an expression is not a valid schedule, in the page's language.
export function cronErrorText(message: string): string {
  for (const [pattern, text] of CRON_ERRORS) {
    const m = pattern.exec(message);
    if (m) return t(text, m.groups);
  }
  return t("无法解析该表达式");
}

// The run details the back end writes, as the page words them; any other detail (an
// error the send met) is shown as it came.
const RUN_DETAILS: Record<string, string> = {
  "Sent to chat and continuing in the current session": "已发送到对话，正在当前会话中继续",
};

export function runDetailText(detail: string): { text: string; ours: boolean } {
  const ours = RUN_DETAILS[detail.trim()];
  return ours ? { text: ours, ours: true } : { text: detail, ours: false };
}

// A run card keeps the status its send left ("running": sent and going on in its
// conversation); once that conversation has stopped running, the run is done.
export function runStatus(run: { status?: string; sessionId?: string }, sessions: readonly any[]): string {
  const status = String(run.status ?? "");
  if (status !== "running" || !run.sessionId) return status;
  const s = sessions.find((x) => x?.id === run.sessionId);
  const running = s && (s.status === "running" || s.running === true);
  return running ? "running" : "done";
}
