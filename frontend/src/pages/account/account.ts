// The account menu's calls and texts. Every call needs the desktop shell; errors are
// shown by the code they carry.

import type { AccountState } from "../../bridge/bound";
import type { Client } from "../../bridge/client";

export const ACCOUNT_CHANGED = "kyn-account-changed";
export const ACCOUNT_UPDATED = "kyn-account-updated";

const ERROR_TEXTS: [string, string][] = [
  ["ACCOUNT_CONTEXT_SYNC_FAILED", "账户会话切换尚未完成，请稍后重试。"],
  ["ACCOUNT_PROFILE_SYNC_FAILED", "已登录，账户资料暂时未能同步，请稍后重新读取。"],
  ["ACCOUNT_DESKTOP_REQUIRED", "请在 KYN Agent 桌面应用中登录。"],
  ["ACCOUNT_LOGIN_EXPIRED", "登录已过期，请重新登录。"],
  ["ACCOUNT_NETWORK_ERROR", "无法连接账户服务，请检查网络后重试。"],
  ["ACCOUNT_STORAGE_ERROR", "无法保存或读取登录状态，请检查本机凭据存储后重新登录。"],
];

export function accountErrorText(err: unknown): string {
  const raw = err instanceof Error ? err.message : String(err ?? "");
  for (const [code, text] of ERROR_TEXTS) if (raw.includes(code)) return text;
  return "账户操作未完成，请重试。";
}

export function readAccountState(reply: unknown): AccountState {
  const r = reply as Record<string, unknown> | null;
  if (!r || typeof r !== "object" || typeof r.loggedIn !== "boolean") throw new Error("ACCOUNT_RESPONSE_INVALID");
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    loggedIn: r.loggedIn,
    userId: text(r.userId),
    email: text(r.email),
    displayName: text(r.displayName),
    profileError: text(r.profileError),
    avatarUrl: text(r.avatarUrl),
  };
}

// Whether another account (or none) is now signed in.
export const accountChanged = (prev: AccountState | null, next: AccountState) =>
  !prev || prev.loggedIn !== next.loggedIn || prev.userId !== next.userId;

export function accountCalls(client: Client, desktop: boolean) {
  const guard = <T>(fn: () => Promise<T>): Promise<T> =>
    desktop ? fn() : Promise.reject(new Error("ACCOUNT_DESKTOP_REQUIRED"));
  return {
    status: () => guard(async () => readAccountState(await client.accountStatus())),
    login: () => guard(() => client.accountLogin()),
    poll: () => guard(async () => (await client.accountPoll()) === true),
    logout: () => guard(() => client.accountLogout()),
    openCenter: () => guard(() => client.accountOpenCenter()),
    openSubscriptions: () => guard(() => client.accountOpenSubscriptions()),
    openLink: (url: string) => guard(() => client.openExternalURL(url)),
  };
}
