import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { followState, maskProxyUrl, requestFromSettings, sameRequest, clampInstructions } from "./model";
import { SettingsPage } from "./SettingsPage";
import type { SettingsContext } from "./sections";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

const SETTINGS = {
  appearance: { language: "zh", theme: "system", diffTheme: "github", stayInTray: true, skinId: "", skin: null },
  runtime: { executionMode: "auto", sandboxMode: "workspace", reasoningLevel: "medium" },
  context: {
    desktopNotifications: true,
    gitCommitReminder: true,
    gitCommitMarker: true,
    useMemory: true,
    promptTimeoutSecs: 0,
    runningMessageMode: "queue",
  },
  meta: {
    storagePaths: { skillsDir: "/s" },
    storagePathsResolved: { skillsDir: "/s", pluginsDir: "/resolved/plugins" },
    logDir: "",
    noProjectWorkspace: "",
    noProjectWorkspaceResolved: "/home/u/.kyn/workspace",
    defaultOpenApp: "",
  },
  persona: { replyStyle: "concise", instructions: "", userName: "", assistantName: "", description: "" },
  updateProxyEnabled: false,
  updateProxyUrl: "",
};

describe("settings edit copy", () => {
  it("reads every field with its default and canonical form", () => {
    const r = requestFromSettings({ runtime: { sandboxMode: "Danger_Full_Access" }, context: { runningMessageMode: "引导" } });
    expect(r.sandboxMode).toBe("danger-full-access");
    expect(r.runningMessageMode).toBe("steer");
    expect(r.stayInTray).toBe(true);
    expect(r.updateProxyEnabled).toBe(false);
    expect(r.persona.replyStyle).toBe("concise");
    expect(r.storagePaths).toEqual({ skillsDir: "", pluginsDir: "", coreDataDir: "", themesDir: "", updateCacheDir: "" });
    expect(requestFromSettings(SETTINGS).sandboxMode).toBe("workspace-write");
  });

  it("compares storage paths with missing values as empty and persona field by field", () => {
    const a = requestFromSettings(SETTINGS);
    expect(sameRequest(a, { ...a, storagePaths: { skillsDir: "/s" } })).toBe(true);
    expect(sameRequest(a, { ...a, storagePaths: { skillsDir: "/other" } })).toBe(false);
    expect(sameRequest(a, { ...a, persona: { ...a.persona, userName: "x" } })).toBe(false);
  });

  it("keeps a dirty copy until the state catches up and follows a clean one", () => {
    const saved = requestFromSettings(SETTINGS);
    const edited = { ...saved, gitCommitMarker: false };
    const cases = [
      { name: "dirty, state behind", edit: edited, dirty: true, saved, want: { edit: edited, dirty: true } },
      { name: "dirty, state caught up", edit: edited, dirty: true, saved: edited, want: { edit: edited, dirty: false } },
      { name: "clean follows", edit: saved, dirty: false, saved: edited, want: { edit: edited, dirty: false } },
      {
        name: "account changed",
        edit: edited,
        dirty: true,
        saved: { ...saved, accountScope: "abc" },
        want: { edit: { ...saved, accountScope: "abc" }, dirty: false },
      },
    ];
    for (const c of cases) expect(followState(c.edit, c.dirty, c.saved), c.name).toEqual(c.want);
  });

  it("hides a proxy password and cuts instructions by characters", () => {
    expect(maskProxyUrl("http://user:secret@proxy:8080")).toBe("http://user:****@proxy:8080");
    expect(maskProxyUrl("http://proxy:8080")).toBe("http://proxy:8080");
    expect(maskProxyUrl("socks5://u@h:1")).toBe("socks5://u@h:1");
    expect(Array.from(clampInstructions("字".repeat(1600))).length).toBe(1500);
  });
});

const REASONING_MODEL = { name: "deep", active: true, supportsReasoningEffort: true };

function mountPage(first: string, client: Record<string, any>, models: any[] = [REASONING_MODEL]) {
  const [state, setState] = createSignal<any>({ settings: SETTINGS, executionMode: "auto", reasoningLevel: "medium", models });
  const [section, setSection] = createSignal(first);
  const errors: unknown[] = [];
  const ctx: SettingsContext = {
    get state() {
      return state();
    },
    client: client as any,
    desktop: false,
    language: "zh",
    reload: () => {},
    showError: (e) => errors.push(e),
    skin: { store: {} as any, pick: "", onPick: () => {} },
  };
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <SettingsPage ctx={ctx} section={section()} onSection={setSection} />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  return { host, setState, setSection, errors };
}

describe("settings page", () => {
  it("saves a switch at once with the whole request and shows the status", async () => {
    const saveSettings = vi.fn(async () => ({}));
    const { host } = mountPage("git", { saveSettings, loadBootstrap: vi.fn() });
    const marker = host.querySelector('[data-field="gitCommitMarker"] [role="switch"]') as HTMLButtonElement;
    expect(marker.getAttribute("aria-checked")).toBe("true");
    marker.click();
    await flush();
    expect(saveSettings).toHaveBeenCalledTimes(1);
    const sent = (saveSettings.mock.calls[0] as any[])[0];
    expect(sent.gitCommitMarker).toBe(false);
    expect(sent.gitCommitReminder).toBe(true);
    expect(sent.reasoningLevel).toBe("medium");
    expect(sent.storagePaths.skillsDir).toBe("/s");
    expect(host.querySelector('[role="status"]')?.textContent).toBe("已保存");
    expect(marker.getAttribute("aria-checked")).toBe("false");
  });

  it("sends one save at a time, the later one with every change made meanwhile", async () => {
    // Each save writes the whole document: two at once could land in either order.
    let release!: () => void;
    const saveSettings = vi.fn(async () => ({}));
    saveSettings.mockImplementationOnce(() => new Promise((done) => (release = () => done({}))));
    const { host } = mountPage("git", { saveSettings, loadBootstrap: vi.fn() });
    const sw = (field: string) => host.querySelector(`[data-field="${field}"] [role="switch"]`) as HTMLButtonElement;
    sw("gitCommitMarker").click();
    await flush();
    sw("gitCommitReminder").click();
    await flush();
    expect(saveSettings).toHaveBeenCalledTimes(1);
    release();
    await flush();
    expect(saveSettings).toHaveBeenCalledTimes(2);
    const last = (saveSettings.mock.calls[1] as any[])[0];
    expect([last.gitCommitMarker, last.gitCommitReminder]).toEqual([false, false]);
    expect(host.querySelector('[role="status"]')?.textContent).toBe("已保存");
  });

  it("draws no control before the saved settings arrive, so nothing saves defaults over them", async () => {
    const saveSettings = vi.fn(async () => ({}));
    const { host, setState } = mountPage("git", { saveSettings, loadBootstrap: vi.fn() });
    setState(null);
    await flush();
    expect(host.querySelector('[data-field="gitCommitMarker"]')).toBeNull();
    expect(host.querySelector(".settings-loading")?.textContent).toBe("正在加载设置…");
    setState({ settings: { ...SETTINGS, context: { ...SETTINGS.context, gitCommitMarker: false } }, executionMode: "auto" });
    await flush();
    const marker = host.querySelector('[data-field="gitCommitMarker"] [role="switch"]') as HTMLButtonElement;
    expect(marker.getAttribute("aria-checked")).toBe("false");
    expect(saveSettings).not.toHaveBeenCalled();
  });

  it("a failed save shows the reason and puts the controls back", async () => {
    const saveSettings = vi.fn(async () => {
      throw new Error("日志目录不可用（/x）：permission denied");
    });
    const loadBootstrap = vi.fn(async () => ({}));
    const { host, errors } = mountPage("memory", { saveSettings, loadBootstrap });
    const toggle = host.querySelector('[data-field="useMemory"] button') as HTMLButtonElement;
    expect(toggle.textContent).toBe("关闭注入");
    toggle.click();
    await flush();
    expect(host.querySelector('[role="status"]')?.textContent).toBe("日志目录不可用（/x）：permission denied");
    expect(host.querySelector('[data-field="useMemory"] [role="alert"]')?.textContent).toBe("日志目录不可用（/x）：permission denied");
    expect(errors, "the section shows its own error, not the page's banner").toEqual([]);
    expect(loadBootstrap).toHaveBeenCalled();
    expect(toggle.textContent).toBe("关闭注入");
  });

  it("a typed proxy address is kept and saved when the field is left, by Tab or Enter", async () => {
    for (const leave of ["blur", "Enter"]) {
      const saveSettings = vi.fn(async () => ({}));
      const { host } = mountPage("about", { saveSettings, loadBootstrap: vi.fn(), getBuildInfo: async () => ({}) });
      const field = host.querySelector('[data-field="updateProxyUrl"] input') as HTMLInputElement;
      field.focus();
      field.value = "http://user:pw@127.0.0.1:7890";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      if (leave === "Enter") field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      else field.blur();
      await flush();
      expect(saveSettings, leave).toHaveBeenCalledTimes(1);
      expect((saveSettings.mock.calls[0] as any[])[0].updateProxyUrl, leave).toBe("http://user:pw@127.0.0.1:7890");
      expect(field.value, leave).toBe("http://user:****@127.0.0.1:7890");
      cleanups.splice(0).forEach((f) => f());
    }
  });

  it("a failed switch shows its reason beside it and leaves it behind on another section", async () => {
    const saveSettings = vi.fn(async () => {
      throw new Error("更新代理已开启但地址为空，请填写代理地址");
    });
    const { host, setSection, errors } = mountPage("about", { saveSettings, loadBootstrap: vi.fn(async () => ({})), getBuildInfo: async () => ({}) });
    (host.querySelector('[data-field="updateProxyEnabled"] [role="switch"]') as HTMLButtonElement).click();
    await flush();
    expect(host.querySelector('[data-field="updateProxyEnabled"] [role="alert"]')?.textContent).toBe("更新代理已开启但地址为空，请填写代理地址");
    expect(host.querySelector('[data-field="updateProxyUrl"] [role="alert"]')).toBeNull();
    expect(errors).toEqual([]);
    setSection("git");
    await flush();
    expect(host.textContent).not.toContain("更新代理已开启但地址为空");
  });

  it("the timeout switch sets five minutes and off sends zero", async () => {
    const saveSettings = vi.fn(async () => ({}));
    const { host } = mountPage("general", { saveSettings, loadBootstrap: vi.fn(), listExternalApps: async () => [] });
    const sw = () => host.querySelector('[data-field="promptTimeout"] [role="switch"]') as HTMLButtonElement;
    sw().click();
    await flush();
    expect((saveSettings.mock.calls[0] as any[])[0].promptTimeoutSecs).toBe(300);
    expect(host.querySelector('[data-field="promptTimeout"]')?.textContent).toContain("5 分钟");
    sw().click();
    await flush();
    expect((saveSettings.mock.calls[1] as any[])[0].promptTimeoutSecs).toBe(0);
    expect(host.querySelector('[data-field="defaultOpenApp"] option')?.textContent).toBe("未安装外部应用");
  });

  it("full control is entered only after the confirmation", async () => {
    const saveSettings = vi.fn(async () => ({}));
    const { host } = mountPage("general", { saveSettings, loadBootstrap: vi.fn(), listExternalApps: async () => [] });
    const select = () => host.querySelector('[data-field="sandboxMode"] select') as HTMLSelectElement;
    const dialog = () => document.querySelector('[role="alertdialog"][aria-label="进入完全控制"]');
    expect(select().value).toBe("workspace-write");
    const choose = (value: string) => {
      select().value = value;
      select().dispatchEvent(new Event("change", { bubbles: true }));
    };

    choose("danger-full-access");
    await flush();
    expect(dialog()?.textContent).toContain("完全控制会关闭审批并放开文件系统边界");
    expect(select().value).toBe("workspace-write");
    (Array.from(dialog()!.querySelectorAll("button")).find((b) => b.textContent?.trim() === "取消") as HTMLButtonElement).click();
    await flush();
    expect(dialog()).toBeNull();
    expect(select().value).toBe("workspace-write");
    expect(saveSettings).not.toHaveBeenCalled();

    choose("danger-full-access");
    await flush();
    (dialog()!.querySelector('[data-action="confirm"]') as HTMLButtonElement).click();
    await flush();
    expect(dialog()).toBeNull();
    expect(saveSettings).toHaveBeenCalledTimes(1);
    expect((saveSettings.mock.calls[0] as any[])[0].sandboxMode).toBe("danger-full-access");
    expect(select().value).toBe("danger-full-access");

    // Leaving full control asks nothing.
    choose("read-only");
    await flush();
    expect(dialog()).toBeNull();
    expect((saveSettings.mock.calls[1] as any[])[0].sandboxMode).toBe("read-only");
  });

  it("a model without a reasoning effort saves the reasoning level off", async () => {
    const cases = [
      { name: "no effort", models: [{ name: "plain", active: true, supportsReasoningEffort: false }], want: "off" },
      { name: "no model", models: [], want: "off" },
      { name: "effort", models: [REASONING_MODEL], want: "medium" },
    ];
    for (const c of cases) {
      const saveSettings = vi.fn(async () => ({}));
      const { host } = mountPage("git", { saveSettings, loadBootstrap: vi.fn() }, c.models);
      (host.querySelector('[data-field="gitCommitMarker"] [role="switch"]') as HTMLButtonElement).click();
      await flush();
      expect((saveSettings.mock.calls[0] as any[])[0].reasoningLevel, c.name).toBe(c.want);
      cleanups.splice(0).forEach((f) => f());
    }
  });

  it("the about section opens the network window and the feedback dialog", async () => {
    const openNetworkInspectWindow = vi.fn(async () => true);
    const { host } = mountPage("about", {
      openNetworkInspectWindow,
      getBuildInfo: async () => ({ version: "v1", os: "linux", arch: "amd64" }),
      saveSettings: vi.fn(),
    });
    (host.querySelector('[data-action="network"]') as HTMLButtonElement).click();
    await flush();
    expect(openNetworkInspectWindow).toHaveBeenCalledTimes(1);
    (host.querySelector('[data-action="feedback"]') as HTMLButtonElement).click();
    await flush();
    expect(document.body.textContent).toContain("发送反馈");
    expect(host.querySelector('[data-field="pluginsDir"] code')?.textContent).toBe("/resolved/plugins");
  });
});
