// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { accountCalls, accountChanged, accountErrorText, readAccountState } from "./account";

describe("account menu helpers", () => {
  it("maps error codes to texts and anything else to the general text", () => {
    expect(accountErrorText(new Error("ACCOUNT_CONTEXT_SYNC_FAILED: runtime core unavailable"))).toBe("账户会话切换尚未完成，请稍后重试。");
    expect(accountErrorText(new Error("ACCOUNT_NETWORK_ERROR"))).toBe("无法连接账户服务，请检查网络后重试。");
    expect(accountErrorText(new Error("account: AUTH_INVALID_TOKEN (HTTP 401)"))).toBe("账户操作未完成，请重试。");
  });
  it("refuses replies without a boolean loggedIn and calls outside the desktop", async () => {
    expect(() => readAccountState({ loggedIn: "yes" })).toThrow("ACCOUNT_RESPONSE_INVALID");
    expect(readAccountState({ loggedIn: true, userId: "u" }).userId).toBe("u");
    const client = { accountStatus: vi.fn() };
    await expect(accountCalls(client as any, false).status()).rejects.toThrow("ACCOUNT_DESKTOP_REQUIRED");
    expect(client.accountStatus).not.toHaveBeenCalled();
  });
  it("counts a change of user or of signed-in state as an account change", () => {
    const a = { loggedIn: true, userId: "u1", email: "", displayName: "" };
    expect(accountChanged(null, a)).toBe(true);
    expect(accountChanged(a, { ...a, displayName: "new" })).toBe(false);
    expect(accountChanged(a, { ...a, userId: "u2" })).toBe(true);
    expect(accountChanged(a, { ...a, loggedIn: false })).toBe(true);
  });
});
