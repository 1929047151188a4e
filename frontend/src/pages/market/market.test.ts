import { describe, expect, it, vi } from "vitest";
import { checkPlanMatches, connectPanel, marketCall, marketErrorText, panelDocument, validPanelMessage } from "./market";

const request = { requestId: 1, pluginId: "acme.tool", version: "1.2.3", manifestDigest: "d".repeat(64) };
const planFor = (id: string, version: string, digest: string) => ({
  id: "plan-1",
  release: { manifest: { plugin: { id, version } }, manifestDigest: digest },
});

describe("install link plans", () => {
  it("accepts only the plugin, version and manifest the link named", () => {
    expect(() => checkPlanMatches(planFor("acme.tool", "1.2.3", "d".repeat(64)), request)).not.toThrow();
    for (const plan of [
      planFor("acme.tool", "1.2.4", "d".repeat(64)),
      planFor("acme.other", "1.2.3", "d".repeat(64)),
      planFor("acme.tool", "1.2.3", "e".repeat(64)),
      {},
    ]) {
      expect(() => checkPlanMatches(plan, request)).toThrow("PLAN_CHANGED");
    }
    expect(marketErrorText(new Error("PLAN_CHANGED"))).toBe("安装计划已变化，请重新准备并确认。");
  });
});

describe("market errors", () => {
  it("shows the first code in the text, else the raw text", () => {
    expect(marketErrorText(new Error("x NETWORK_FAILED then PLAN_CHANGED"))).toBe("无法连接插件市场，请检查网络后重试。");
    expect(marketErrorText(new Error("account: PLUGIN_MARKET_SIGN_IN_REQUIRED"))).toBe("请先登录账户。");
    expect(marketErrorText(new Error("something odd"))).toBe("something odd");
  });
  it("refuses outside the desktop and sends payloads as JSON text", async () => {
    const client = { pluginMarket: vi.fn(async () => '{"ok":1}') };
    await expect(marketCall(client as any, "list", {}, false)).rejects.toThrow("内部插件市场需要使用桌面端并登录获授权的账户");
    expect(await marketCall(client as any, "search", { query: "q" }, true)).toEqual({ ok: 1 });
    expect(client.pluginMarket).toHaveBeenCalledWith("search", '{"query":"q"}');
  });
});

function fakePort() {
  const posted: any[] = [];
  const port = {
    onmessage: null as ((ev: MessageEvent) => void) | null,
    postMessage: (m: unknown) => {
      posted.push(m);
    },
  };
  const send = (data: unknown) => port.onmessage?.({ data } as MessageEvent);
  return { port, send, posted };
}
const panel = { installationId: "i1", moduleId: "m1", generation: 3, nonce: "n1", html: "" };

describe("plugin panel messages", () => {
  it("forwards at most ten messages a second as ui-calls", async () => {
    const f = fakePort();
    let t = 1000;
    const uiCall = vi.fn(async (p: any) => ({ echo: p.request.id }));
    connectPanel(f.port, panel, uiCall, () => true, () => t);
    for (let i = 0; i < 11; i++) f.send({ id: `m${i}`, method: "ping" });
    await Promise.resolve();
    await Promise.resolve();
    expect(uiCall).toHaveBeenCalledTimes(10);
    expect(uiCall.mock.calls[0][0]).toEqual({ installationId: "i1", moduleId: "m1", generation: 3, request: { id: "m0", method: "ping" } });
    expect(f.posted).toHaveLength(10);
    expect(f.posted[0]).toEqual({ id: "m0", result: { echo: "m0" } });
    t += 1001;  // a new window
    f.send({ id: "late", method: "ping" });
    expect(uiCall).toHaveBeenCalledTimes(11);
  });

  it("drops malformed messages and answers only the panel still open", async () => {
    const f = fakePort();
    let open = true;
    const uiCall = vi.fn(async () => {
      throw new Error("POLICY_LEASE_EXPIRED");
    });
    connectPanel(f.port, panel, uiCall, () => open);
    for (const bad of [{ id: "x".repeat(129), method: "m" }, { id: "a" }, [1], "text", null]) f.send(bad);
    expect(uiCall).not.toHaveBeenCalled();
    f.send({ id: "ok", method: "m" });
    await new Promise((r) => setTimeout(r, 0));
    expect(f.posted).toEqual([{ id: "ok", error: "插件授权已过期，请联网刷新。" }]);
    open = false;
    f.send({ id: "gone", method: "m" });
    expect(uiCall).toHaveBeenCalledTimes(1);
    expect(validPanelMessage({ id: "a", method: "b", big: "x".repeat(1_048_576) })).toBe(false);
  });

  it("builds a locked-down document that cannot be closed early by the nonce", () => {
    const doc = panelDocument("</script><b>", "<p>hi</p>");
    expect(doc.startsWith("<!doctype html>")).toBe(true);
    expect(doc).toContain("default-src 'none'; script-src 'unsafe-inline'");
    expect(doc).toContain('<meta name="referrer" content="no-referrer">');
    expect(doc).toContain('window.__KYN_PLUGIN_NONCE__ = "\\u003c/script>\\u003cb>"');
    expect(doc.endsWith("<p>hi</p>")).toBe(true);
  });
});
