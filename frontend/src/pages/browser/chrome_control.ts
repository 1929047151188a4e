// The Chrome control block's model: status polling and the stop request, with a
// request counter so that a poll answered after a stop cannot undo the stop.

import { createSignal } from "solid-js";

export interface ChromeStatus {
  available: boolean;
  enabled: boolean;
  connected: boolean;
  tasks: number;
}

export const NO_STATUS: ChromeStatus = { available: false, enabled: false, connected: false, tasks: 0 };
export const POLL_MS = 2000;

export function readStatus(value: unknown): ChromeStatus {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  return {
    available: v.available === true,
    enabled: v.enabled === true,
    connected: v.connected === true,
    tasks: typeof v.tasks === "number" && Number.isFinite(v.tasks) ? v.tasks : 0,
  };
}

// The agent may drive the user's Chrome from the desktop app on Linux and macOS;
// Windows is not open yet.
export function chromeControlPlatform(userAgent: string, platform: string): boolean {
  if (/Windows/i.test(userAgent) || /^Win/i.test(platform)) return false;
  return /Linux|X11|Macintosh|Mac OS X/.test(userAgent) || /^(Linux|Mac)/.test(platform);
}

export interface ChromeControlDeps {
  status: () => Promise<unknown>;
  disconnect: () => Promise<unknown>;
  active: () => boolean;
}

export function createChromeControl(deps: ChromeControlDeps) {
  const [status, setStatus] = createSignal<ChromeStatus>(NO_STATUS);
  const [stopping, setStopping] = createSignal(false);
  const [error, setError] = createSignal("");
  let polling = false;
  let requests = 0;
  let gone = false;

  async function poll(): Promise<void> {
    if (!deps.active() || polling || stopping() || gone) return;
    polling = true;
    const mine = ++requests;
    try {
      const s = await deps.status();
      if (mine === requests && !gone) {
        setStatus(readStatus(s));
        setError("");
      }
    } catch (err) {
      if (mine === requests && !gone) {
        console.error("Chrome status failed", err);
        setError("无法读取浏览器任务状态。");
      }
    } finally {
      polling = false;
    }
  }

  async function stop(): Promise<void> {
    if (stopping()) return;
    requests += 1;
    setStopping(true);
    setError("");
    try {
      const s = await deps.disconnect();
      if (!gone) setStatus(readStatus(s));
    } catch {
      if (!gone) setError("停止浏览器任务失败。");
    } finally {
      setStopping(false);
    }
  }

  function dispose(): void {
    gone = true;
    requests += 1;
  }

  return { status, stopping, error, poll, stop, dispose };
}
