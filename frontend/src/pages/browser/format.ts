// Texts of the browser panel derived from the view state.

import { displayAddress, hasPage } from "./address";
import type { BrowserTab, BrowserView, Download } from "./state";

const ownTitle = (tab: BrowserTab) => {
  const title = tab.title.trim();
  return title !== "about:blank" ? title : "";
};

// Whether a tab is labelled by its page (title or address), which is the page's own text,
// rather than by the interface's name for an empty tab.
export function tabShowsPage(tab: BrowserTab): boolean {
  return !!ownTitle(tab) || hasPage(tab.url);
}

export function tabTitle(tab: BrowserTab): string {
  if (!tabShowsPage(tab)) return "新标签页";
  return ownTitle(tab) || displayAddress(tab.url);
}

export function statusPill(view: BrowserView, loading: boolean, native: boolean): string {
  if (view.picking) return "选取模式";
  if (view.takeover.active || view.controlMode === "human_control") return "人工接管中";
  if (view.takeover.confirming || view.controlMode === "confirm_pending") return "等待确认接管";
  if (loading) return "加载中";
  if (view.hostPhase === "failed" || view.navPhase === "failed") return view.navError || "加载失败";
  if (view.running || native) return "AI 可用";
  return "未启动";
}

// Seconds left until the deadline, rounded up; 0 once it has passed.
export function secondsLeft(deadlineMs: number | undefined, now: number): number {
  if (!deadlineMs || deadlineMs <= now) return 0;
  return Math.ceil((deadlineMs - now) / 1000);
}

export function confirmBannerText(view: BrowserView, now: number): string {
  const t = view.takeover;
  let text = "AI 请求你接管";
  if (t.reason) text += `（${t.reason}${t.note ? `：${t.note}` : ""}）`;
  text += "—确认后页面由你操作";
  const left = secondsLeft(t.deadlineMs, now);
  if (left > 0) text += ` ${left}s 后自动还给 AI`;
  return text;
}

export function activeBannerText(view: BrowserView, now: number): string {
  const t = view.takeover;
  let text = `${t.note || t.reason || "人工接管中"}—页面由你操作，AI 已暂停浏览器动作`;
  const left = secondsLeft(t.deadlineMs, now);
  if (left > 0) text += ` ${left}s 后自动交还`;
  return text;
}

export function formatBytes(n: number): string {
  if (!n || n <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let v = n;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  const shown = u === 0 || v >= 10 ? String(Math.round(v)) : v.toFixed(1).replace(/\.0$/, "");
  return `${shown} ${units[u]}`;
}

export function downloadLine(d: Download): string {
  let line = `${d.filename || "未命名文件"} ${formatBytes(d.receivedBytes)}`;
  if (d.totalBytes > 0) line += ` / ${formatBytes(d.totalBytes)}`;
  const state = d.state === "completed" ? "已完成" : d.state === "cancelled" || d.state === "canceled" ? "已取消" : "下载中";
  line += `（${state}）`;
  if (d.executable) line += "（可执行文件，注意确认来源）";
  return line;
}

export function clockTime(ts: number): string {
  if (!ts) return "--:--:--";
  const d = new Date(ts);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// Viewport sizes of the streamed mode and the JPEG quality each asks for.
export const VIEWPORT_SIZES: Array<[number, number]> = [
  [1280, 720],
  [1280, 800],
  [1440, 900],
  [1920, 1080],
  [375, 667],
];

export function clampViewport(width: number, height: number): { width: number; height: number } {
  const clamp = (v: number, lo: number, hi: number, dflt: number) =>
    Number.isFinite(v) && v > 0 ? Math.round(Math.min(hi, Math.max(lo, v))) : dflt;
  return { width: clamp(width, 480, 2560, 1280), height: clamp(height, 320, 1600, 800) };
}

export const jpegQuality = (width: number) => (width <= 1280 ? 70 : width <= 1920 ? 55 : 45);
