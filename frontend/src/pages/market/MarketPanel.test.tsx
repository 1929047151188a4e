import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Client } from "../../bridge/client";
import { setPendingRequest } from "./frame";
import { MarketPanel } from "./MarketPanel";

const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0));
};

const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  setPendingRequest(null);
});

type Answers = Record<string, (payload: any) => unknown>;

function mount(answers: Answers) {
  const calls: Array<[string, any]> = [];
  const client = {
    pluginMarket: vi.fn(async (op: string, text: string) => {
      const payload = JSON.parse(text);
      calls.push([op, payload]);
      const answer = answers[op];
      if (!answer) throw new Error(`unexpected ${op}`);
      return JSON.stringify(answer(payload));
    }),
  };
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <MarketPanel client={client as unknown as Client} desktop />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  return { host, calls, ops: () => calls.map(([op]) => op) };
}

const installed = [{ id: "inst-1", pluginId: "acme.tool", name: "Acme Tool", version: "1.0.0", enabled: true, generation: 1 }];

describe("market view", () => {
  it("starts over when the account changes and then shows the signed-out state", async () => {
    let signedIn = true;
    const m = mount({
      sync: () => {
        if (!signedIn) throw new Error("PLUGIN_MARKET_SIGN_IN_REQUIRED");
        return installed;
      },
      list: () => {
        if (!signedIn) throw new Error("PLUGIN_MARKET_SIGN_IN_REQUIRED");
        return installed;
      },
      search: () => ({ results: [{ id: "acme.other", name: "Other", version: "2.0.0" }] }),
    });
    await settle();
    expect(m.ops()).toEqual(["sync", "list", "search"]);
    expect(m.host.querySelectorAll("[data-installation]")).toHaveLength(1);
    expect(m.host.querySelector("[data-plugin='acme.other']")).not.toBeNull();

    signedIn = false;
    window.dispatchEvent(new Event("kyn-account-changed"));
    await settle();
    expect(m.ops()).toEqual(["sync", "list", "search", "sync", "list", "search"]);
    expect(m.host.querySelectorAll("[data-installation]")).toHaveLength(0);
    expect(m.host.querySelector(".market__status")?.textContent).toBe("登录后可安装和管理插件。");
    expect(m.host.querySelector(".market__error")).toBeNull();
    // The heading counts what the market lists; the disabled install button says why.
    expect(m.host.querySelector(".cap-title .cap-count")?.textContent).toBe("1");
    const install = m.host.querySelector("[data-plugin='acme.other'] [data-action='market-details']") as HTMLButtonElement;
    expect(install.disabled).toBe(true);
    expect(install.dataset.tip).toBe("登录后可安装和管理插件。");
  });

  it("keeps an install request pending when its plan changed", async () => {
    let version = "1.2.4";
    const m = mount({
      sync: () => installed,
      list: () => installed,
      search: () => ({ results: [] }),
      prepare: (p) => ({
        id: "plan-1",
        planDigest: "pd",
        release: { manifest: { plugin: { id: p.pluginId, version } }, manifestDigest: "d".repeat(64) },
        configurationSchemas: { "acme.tool": {} },
      }),
    });
    setPendingRequest({ requestId: 7, pluginId: "acme.tool", version: "1.2.3", manifestDigest: "d".repeat(64) });
    await settle();
    expect(m.calls.find(([op]) => op === "prepare")?.[1]).toEqual({ pluginId: "acme.tool", version: "1.2.3", modules: [] });
    expect(m.host.querySelector(".market__error")?.textContent).toBe("安装计划已变化，请重新准备并确认。");
    expect(m.host.querySelector("[data-request='acme.tool']")).not.toBeNull();
    expect(m.host.querySelector("[data-plan]")).toBeNull();

    version = "1.2.3";
    (m.host.querySelector("[data-action='market-request-retry']") as HTMLButtonElement).click();
    await settle();
    expect(m.host.querySelector("[data-plan='plan-1']")).not.toBeNull();
    expect(m.host.querySelector("[data-request]")).toBeNull();
    expect((m.host.querySelector("textarea") as HTMLTextAreaElement).value).toBe("{}");
  });
});
