// The plugin market's calls, error texts, install-link checks and the plugin panel's
// frame document and message rules.

import type { Client } from "../../bridge/client";
import { hasDesktopRuntime } from "../../bridge/runtime";

export type Json = any;

export interface OpenRequest {
  requestId: number;
  pluginId: string;
  version: string;
  manifestDigest: string;
}

export const DESKTOP_REQUIRED = "内部插件市场需要使用桌面端并登录获授权的账户";
export const POLICY_UPDATED = "kyn-plugin-policy-updated";

export async function marketCall(client: Client, op: string, payload: Json = {}, desktop = hasDesktopRuntime()) {
  if (!desktop) throw new Error(DESKTOP_REQUIRED);
  const text = await client.pluginMarket(op, JSON.stringify(payload ?? {}));
  return typeof text === "string" ? JSON.parse(text) : text;
}

const ERROR_TEXTS: [string, string][] = [
  ["ACCOUNT_PROFILE_SYNC_FAILED", "账户暂时无法联网同步。有效租约内的已安装插件仍可使用。"],
  ["MARKET_ACCESS_REVOKED", "无法验证账户会话，请重新登录后安装或管理插件。"],
  ["NOT_FOUND_OR_FORBIDDEN", "插件不可用或无访问权限。"],
  ["PLUGIN_MARKET_SIGN_IN_REQUIRED", "请先登录账户。"],
  ["PLUGIN_MARKET_ONLINE_SYNC_REQUIRED", "请先联网刷新内部插件授权。"],
  ["MARKET_UNCONFIGURED", "当前环境尚未配置插件市场。"],
  ["NETWORK_FAILED", "无法连接插件市场，请检查网络后重试。"],
  ["POLICY_LEASE_EXPIRED", "插件授权已过期，请联网刷新。"],
  ["PLAN_CHANGED", "安装计划已变化，请重新准备并确认。"],
  ["CONFIGURATION_INVALID", "配置不符合插件规则，请检查配置内容。"],
  ["CLOCK_ROLLBACK", "系统时间发生回拨，请校准时间后重试。"],
  ["SIGNATURE_INVALID", "插件签名或授权验证失败，已阻止运行。"],
  ["DEPENDENCY_CONFLICT", "插件依赖有冲突，请先处理依赖或被依赖的插件。"],
];

// The code that appears first in the text decides.
export function marketErrorText(err: unknown): string {
  const raw = err instanceof Error ? err.message : String(err ?? "");
  let best: [number, string] | null = null;
  for (const [code, text] of ERROR_TEXTS) {
    const at = raw.indexOf(code);
    if (at >= 0 && (!best || at < best[0])) best = [at, text];
  }
  return best ? best[1] : raw;
}

export function readOpenRequest(reply: unknown): OpenRequest | null {
  const r = reply as Record<string, unknown> | null;
  if (!r || typeof r !== "object" || typeof r.requestId !== "number" || typeof r.pluginId !== "string") return null;
  return {
    requestId: r.requestId,
    pluginId: r.pluginId,
    version: typeof r.version === "string" ? r.version : "",
    manifestDigest: typeof r.manifestDigest === "string" ? r.manifestDigest : "",
  };
}

// An install link's plan must be for exactly the plugin, version and manifest the link named.
export function checkPlanMatches(plan: Json, req: OpenRequest) {
  const p = plan?.release?.manifest?.plugin ?? {};
  if (p.id !== req.pluginId || p.version !== req.version || plan?.release?.manifestDigest !== req.manifestDigest) {
    throw new Error("PLAN_CHANGED");
  }
}

// Prefilled configuration texts: the installed copy's configuration, else "{}".
export function configurationTexts(plan: Json, installed: Json[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const pluginId of Object.keys(plan?.configurationSchemas ?? {})) {
    const copy = installed.find((i) => i?.pluginId === pluginId);
    out[pluginId] = copy?.configuration ? JSON.stringify(copy.configuration, null, 2) : "{}";
  }
  return out;
}

export const CSP =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; connect-src 'none'; base-uri 'none'; form-action 'none'";
export const FRAME_ALLOW =
  "camera 'none'; microphone 'none'; geolocation 'none'; clipboard-read 'none'; clipboard-write 'none'";

const attr = (s: string) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
// "</script>" inside the nonce must not end the script early.
const scriptJSON = (v: unknown) => JSON.stringify(v).replace(/</g, "\\u003c");

export function panelDocument(nonce: string, html: string): string {
  return (
    "<!doctype html>" +
    `<meta http-equiv="Content-Security-Policy" content="${attr(CSP)}">` +
    '<meta name="referrer" content="no-referrer">' +
    `<script>window.__KYN_PLUGIN_NONCE__ = ${scriptJSON(nonce)};</script>` +
    html
  );
}

export const MAX_MESSAGES_PER_WINDOW = 10;

// At most ten messages in a window that starts anew once more than a second passed.
export function createRateWindow(now: () => number = Date.now) {
  let start = -Infinity;
  let count = 0;
  return () => {
    const t = now();
    if (t - start > 1000) {
      start = t;
      count = 0;
    }
    if (count >= MAX_MESSAGES_PER_WINDOW) return false;
    count++;
    return true;
  };
}

export function validPanelMessage(msg: unknown): msg is { id: string; method: string } {
  if (!msg || typeof msg !== "object" || Array.isArray(msg)) return false;
  const m = msg as Record<string, unknown>;
  if (typeof m.id !== "string" || m.id.length > 128 || typeof m.method !== "string") return false;
  try {
    return JSON.stringify(msg).length <= 1_048_576;
  } catch {
    return false;
  }
}

export interface PanelRecord {
  installationId: string;
  moduleId: string;
  generation: number;
  nonce: string;
  html: string;
}

interface PortLike {
  onmessage: ((ev: MessageEvent) => void) | null;
  postMessage(msg: unknown): void;
}

// Forwards the panel's messages as "ui-call" and answers on the port, while the same
// panel is still open.
export function connectPanel(
  port: PortLike,
  panel: PanelRecord,
  uiCall: (payload: Json) => Promise<Json>,
  isCurrent: () => boolean,
  now: () => number = Date.now,
) {
  const allow = createRateWindow(now);
  port.onmessage = (ev) => {
    if (!isCurrent()) return;
    const msg = ev.data;
    if (!validPanelMessage(msg) || !allow()) return;
    const payload = { installationId: panel.installationId, moduleId: panel.moduleId, generation: panel.generation, request: msg };
    uiCall(payload).then(
      (result) => isCurrent() && port.postMessage({ id: msg.id, result }),
      (err) => isCurrent() && port.postMessage({ id: msg.id, error: marketErrorText(err) }),
    );
  };
}
