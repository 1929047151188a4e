// Screen-recording records as the bound methods answer them, and the texts derived from them.

import type { HistoryEntry, RecordingSession } from "../../bridge/bound";
import { t } from "../../i18n/translate";

export type { HistoryEntry, RecordingSession };

export interface RecordingSource {
  id: string;
  kind: "screen" | "window";
  name: string;
  thumbnail?: string;
}

export const ACTIVE_PHASES = ["countdown", "starting", "recording", "stopping", "finalizing"];
export const isActive = (s: RecordingSession | null | undefined) => !!s && ACTIVE_PHASES.includes(s.phase);

const PHASE_LABELS: Record<string, string> = {
  countdown: "倒计时",
  starting: "正在开始",
  recording: "录制中",
  stopping: "正在停止",
  finalizing: "正在封装",
  completed: "已保存",
  cancelled: "已取消",
  failed: "录制失败",
  interrupted: "录制已中断",
};
export const phaseLabel = (phase: string) => PHASE_LABELS[phase] ?? phase;

const two = (n: number) => String(n).padStart(2, "0");

// mm:ss, with hh: in front from one hour on.
export function durationText(seconds: number): string {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function sizeText(bytes: number): string {
  const b = Math.max(0, Number(bytes) || 0);
  if (b < 1024) return `${b} B`;
  if (b < 1024 * 1024) return `${Math.ceil(b / 1024)} KB`;
  const units = ["MB", "GB", "TB", "PB"];
  let v = b / (1024 * 1024);
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toFixed(1)} ${units[i]}`;
}

// The message the panel shows for an error text or a session's reason.
export function recorderMessage(text: string): string {
  if (!text) return "";
  if (text.includes("identity_mismatch")) return "应用身份校验失败，已阻止权限申请。请使用完整签名的 KYN Agent 应用包。";
  if (text.includes("permission")) return "请在系统设置中授予屏幕录制权限，然后重新打开应用。无需辅助功能权限。";
  if (text.includes("source")) return "录制来源已不可用。已尝试保存现有视频，请检查结果后重新选择。";
  if (text.includes("unsupported") || text.includes("unavailable")) return "本机暂不支持录屏，需要 X11 桌面会话。";
  if (text.includes("save") || text.includes("directory")) return "无法保存，请检查目录权限和可用空间。";
  if (text.includes("busy")) return "已有录制任务，请先停止。";
  return "操作未完成，请检查录制状态和诊断信息。";
}

// The rename and delete dialogs' error texts.
export function dialogMessage(text: string): string {
  if (text.includes("name_exists")) return "已有同名文件，请换一个名称。";
  if (text.includes("invalid_name")) return "名称为空、过长或包含不支持的字符，请修改后重试。";
  if (text.includes("file_missing")) return "视频已移动或删除，请刷新记录。";
  return "操作未完成，请检查文件位置和目录权限后重试。";
}

// "Editor — notes": the application before the em dash, the title after it.
export function splitSourceName(source: RecordingSource): { app: string; title: string } {
  if (source.kind === "screen") {
    // The host names a display in English ("Display 1 · 1280 × 1024").
    const m = /^Display (\d+) · (.+)$/.exec(source.name);
    return { app: "显示器", title: m ? t("显示器 {n} · {size}", { n: m[1], size: m[2] }) : source.name };
  }
  const at = source.name.indexOf(" — ");
  if (at < 0) return { app: source.name, title: "" };
  return { app: source.name.slice(0, at), title: source.name.slice(at + 3) };
}

export const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
export const entryTitle = (e: HistoryEntry) => e.name || e.target || "屏幕录制";

export type SortOrder = "size-desc" | "size-asc" | "date";

const createdMs = (e: HistoryEntry) => Date.parse(e.created_at ?? "") || 0;
const newestFirst = (a: HistoryEntry, b: HistoryEntry) =>
  createdMs(b) - createdMs(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export function sortEntries(list: HistoryEntry[], order: SortOrder): HistoryEntry[] {
  const out = [...list];
  if (order === "date") return out.sort(newestFirst);
  const dir = order === "size-desc" ? -1 : 1;
  return out.sort((a, b) => {
    if (a.available !== b.available) return a.available ? -1 : 1;
    if (a.available && a.size !== b.size) return dir * (a.size - b.size);
    return newestFirst(a, b);
  });
}

export function filterEntries(list: HistoryEntry[], query: string): HistoryEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  return list.filter((e) => `${e.name ?? ""} ${e.target} ${fileName(e.path)}`.toLowerCase().includes(q));
}
