// Figures of the diagnostics window: byte sizes, processor share, traffic rows.

export type Json = Record<string, any>;

export interface MetricsSample {
  cpuCumMs: number;
  at: number; // wall-clock milliseconds when the sample arrived
}

// B, KB, MB (one decimal) or GB (two decimals), in steps of 1024.
export function formatBytes(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / 1024 / 1024).toFixed(1)} MB`;
  return `${(n / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

// Growth of processor time over growth of wall-clock time, in percent; null until
// two samples exist.
export function cpuPercent(prev: MetricsSample | null, next: MetricsSample): number | null {
  if (!prev) return null;
  const wall = next.at - prev.at;
  if (wall <= 0) return null;
  return Math.max(0, ((next.cpuCumMs - prev.cpuCumMs) / wall) * 100);
}

export function meterTone(percent: number): "hot" | "warm" | "normal" {
  if (percent >= 90) return "hot";
  if (percent >= 70) return "warm";
  return "normal";
}

const hasStatus = (r: Json) => typeof r.status === "number" && r.status > 0;

export function statusText(r: Json): string {
  if (r.error && !hasStatus(r)) return "失败";
  if (hasStatus(r)) return String(r.status);
  return "进行中";
}

export function isFailed(r: Json): boolean {
  return (!!r.error && !hasStatus(r)) || (hasStatus(r) && r.status >= 400);
}

// Whole milliseconds below a second, seconds with two decimals below a minute,
// else minutes and seconds.
export function durationText(ms: number): string {
  const n = Number.isFinite(ms) && ms > 0 ? ms : 0;
  if (n < 1000) return `${Math.round(n)} ms`;
  if (n < 60_000) return `${(n / 1000).toFixed(2)} s`;
  const m = Math.floor(n / 60_000);
  const s = Math.floor((n % 60_000) / 1000);
  return `${m}m ${s}s`;
}

export function hostAndPath(url: string): string {
  try {
    const u = new URL(url);
    return u.host + u.pathname;
  } catch {
    return url ?? "";
  }
}

export function clockTime(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

export function utf8Size(text: unknown): number {
  return typeof text === "string" && text ? new TextEncoder().encode(text).length : 0;
}

// The reply body's size, else the request body's.
export function bodySize(r: Json): number {
  return utf8Size(r.response_body) || utf8Size(r.request_body);
}
