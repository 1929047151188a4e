import { render } from "solid-js/web";
import type { Client } from "../../bridge/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PluginSearch } from "./PluginSearch";
import type { PluginIndexEntry } from "../../bridge/bound";
import { installPlugin } from "./plugins";

const tick = () => new Promise((r) => setTimeout(r, 0));

const index = {
  results: [
    { name: "lint-helper", description: "检查", version: "1.4.0", author: "kyn", source: "gh:kyn/lint", permissions: ["fs.read", "process.spawn"], tags: ["lint"] },
    { name: "plain", description: "无权限", version: "0.1.0", author: "me", source: "", permissions: [], tags: [] },
  ],
  total: 2,
  index_url: "https://idx",
};

const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function mount(client: Record<string, ReturnType<typeof vi.fn>>) {
  const host = document.createElement("div");
  document.body.append(host);
  const onInstalled = vi.fn();
  const dispose = render(() => <PluginSearch client={client as unknown as Client} onInstalled={onInstalled} />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const q = <T extends Element>(sel: string) => host.querySelector(sel) as T;
  const search = async (text: string) => {
    const input = q<HTMLInputElement>("input[type=search]");
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    q<HTMLFormElement>("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await tick();
    await tick();
  };
  const installButton = (name: string) => q<HTMLButtonElement>(`[data-plugin="${name}"] button`);
  return { host, q, search, installButton, onInstalled };
}

const clientWith = (overrides: Record<string, ReturnType<typeof vi.fn>> = {}) => ({
  pluginSearch: vi.fn(async () => index),
  pluginInstall: vi.fn(async () => ({ name: "plain", version: "0.1.0", installed: true })),
  pluginInstallConfirm: vi.fn(async () => ({ name: "lint-helper", version: "1.4.0", installed: true })),
  ...overrides,
});

describe("plugin search and install", () => {
  it("shows what the index answers for a query", async () => {
    const client = clientWith();
    const { host, search } = mount(client);
    await search("  lint ");
    expect(client.pluginSearch).toHaveBeenCalledWith("lint");
    expect(host.querySelectorAll(".plugin-card")).toHaveLength(2);
    expect(host.textContent).toContain("共 2 个结果");
    expect(host.querySelector('[data-plugin="lint-helper"] .plugin-tag--perm')?.textContent).toBe("fs.read");
  });

  it("asks for the permissions before installing, and installs only on consent", async () => {
    const client = clientWith();
    const { host, search, installButton, onInstalled } = mount(client);
    await search("lint");
    installButton("lint-helper").click();
    await tick();
    const dialog = host.querySelector('[role="dialog"]');
    expect(dialog?.textContent).toContain("fs.read");
    expect(dialog?.textContent).toContain("process.spawn");
    expect(client.pluginInstallConfirm).not.toHaveBeenCalled();
    expect(client.pluginInstall).not.toHaveBeenCalled();

    (host.querySelector(".plugin-confirm__ok") as HTMLButtonElement).click();
    await tick();
    await tick();
    expect(client.pluginInstallConfirm).toHaveBeenCalledWith("gh:kyn/lint");
    expect(client.pluginInstall).not.toHaveBeenCalled();
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(host.querySelector('[role="status"]')?.textContent).toBe("已安装 lint-helper 1.4.0");
    expect(onInstalled).toHaveBeenCalledTimes(1);
  });

  it("installs nothing when the user declines", async () => {
    const client = clientWith();
    const { host, search, installButton, onInstalled } = mount(client);
    await search("lint");
    installButton("lint-helper").click();
    await tick();
    (host.querySelector(".plugin-confirm__actions button") as HTMLButtonElement).click();
    await tick();
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(client.pluginInstallConfirm).not.toHaveBeenCalled();
    expect(client.pluginInstall).not.toHaveBeenCalled();
    expect(onInstalled).not.toHaveBeenCalled();
    expect(installButton("lint-helper").disabled).toBe(false);
  });

  it("shows the bridge's error text when search or install fails", async () => {
    const client = clientWith({
      pluginSearch: vi.fn(async () => {
        throw new Error("搜索插件失败: runtime core unavailable");
      }),
    });
    const { host, search } = mount(client);
    await search("x");
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("搜索插件失败: runtime core unavailable");

    client.pluginSearch = vi.fn(async () => index);
    client.pluginInstall = vi.fn(async () => {
      throw new Error("插件安装失败: no such source");
    });
    await search("");
    (host.querySelector('[data-plugin="plain"] button') as HTMLButtonElement).click();
    await tick();
    await tick();
    expect(client.pluginInstall).toHaveBeenCalledWith("plain");
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("插件安装失败: no such source");
  });
});

describe("installPlugin", () => {
  const entry = (permissions: string[]): PluginIndexEntry => ({ name: "p", description: "", version: "", author: "", source: "src", permissions, tags: [] });
  it.each([
    ["no permissions: plain install, no question", [], true, "pluginInstall"],
    ["permissions confirmed", ["net"], true, "pluginInstallConfirm"],
    ["permissions declined", ["net"], false, null],
  ] as const)("%s", async (_name, permissions, consent, expected) => {
    const client = { pluginInstall: vi.fn(async () => ({})), pluginInstallConfirm: vi.fn(async () => ({})) };
    const confirm = vi.fn(async () => consent);
    const result = await installPlugin(client, entry([...permissions]), confirm);
    expect(confirm).toHaveBeenCalledTimes(permissions.length ? 1 : 0);
    expect(client.pluginInstall).toHaveBeenCalledTimes(expected === "pluginInstall" ? 1 : 0);
    expect(client.pluginInstallConfirm).toHaveBeenCalledTimes(expected === "pluginInstallConfirm" ? 1 : 0);
    expect(result === undefined).toBe(expected === null);
  });
});
