import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChromeControlSection } from "./ChromeControlSection";
import { chromeControlPlatform, createChromeControl } from "./chrome_control";
import { fakeClient } from "../../bridge/fakeClient";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  vi.useRealTimers();
});

function mount(client: Record<string, (...a: any[]) => Promise<any>>, desktop = true) {
  const el = document.createElement("div");
  document.body.append(el);
  const dispose = render(() => <ChromeControlSection client={fakeClient(client)} desktop={desktop} />, el);
  cleanups.push(() => {
    dispose();
    el.remove();
  });
  return el;
}

const status = (tasks: number, available = true) => ({ available, tasks, enabled: tasks > 0, connected: tasks > 0, generation: 0, tabs: 0 });

describe("the Chrome control section", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15");
  });

  it("says the feature is closed outside the dev channel and asks nothing", async () => {
    const chromeTabsStatus = vi.fn(async () => status(0));
    const el = mount({ getBuildInfo: async () => ({ update_channel: "stable" }), chromeTabsStatus, chromeTabsDisconnect: vi.fn() });
    await flush();
    await vi.advanceTimersByTimeAsync(4100);
    expect(el.querySelector("h2")?.textContent).toBe("AI 操控日常浏览器");
    expect(el.querySelectorAll("[role=status]")).toHaveLength(1);
    expect(el.querySelector("[role=status]")?.textContent).toBe("当前版本暂不开放日常 Chrome 控制，可继续使用内嵌浏览器。");
    expect(el.querySelector("button")).toBeNull();
    expect(chromeTabsStatus).not.toHaveBeenCalled();
  });

  it("outside the desktop app it explains where the feature opens and asks nothing", async () => {
    const chromeTabsStatus = vi.fn(async () => status(0));
    const el = mount({ getBuildInfo: async () => ({ update_channel: "dev" }), chromeTabsStatus, chromeTabsDisconnect: vi.fn() }, false);
    await flush();
    await vi.advanceTimersByTimeAsync(4100);
    expect(el.querySelector("[role=status]")?.textContent).toBe("当前优先开放 Mac；Windows 完成实机测试后开放");
    expect(chromeTabsStatus).not.toHaveBeenCalled();
  });

  it("polls every two seconds, shows running tasks and stops them", async () => {
    let tasks = 2;
    const chromeTabsStatus = vi.fn(async () => status(tasks));
    const chromeTabsDisconnect = vi.fn(async () => {
      tasks = 0;
      return status(0);
    });
    const el = mount({ getBuildInfo: async () => ({ update_channel: "dev" }), chromeTabsStatus, chromeTabsDisconnect });
    await flush();
    expect(chromeTabsStatus).toHaveBeenCalledTimes(1);
    expect(el.querySelector("[role=status]")?.textContent).toBe("2 个 AI 浏览器任务");
    await vi.advanceTimersByTimeAsync(4000);
    expect(chromeTabsStatus).toHaveBeenCalledTimes(3);
    const stop = el.querySelector("button") as HTMLButtonElement;
    expect(stop.textContent).toBe("停止浏览器任务");
    stop.click();
    await flush();
    expect(chromeTabsDisconnect).toHaveBeenCalledTimes(1);
    expect(el.querySelector("button")).toBeNull();
    expect(el.querySelector("[role=status]")?.textContent).toBe("等待 AI 发起任务");
  });

  it("names missing components and shows a failed poll as an alert", async () => {
    const chromeTabsStatus = vi.fn().mockResolvedValueOnce(status(0, false)).mockRejectedValueOnce(new Error("gone"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const el = mount({ getBuildInfo: async () => ({ update_channel: "dev" }), chromeTabsStatus, chromeTabsDisconnect: vi.fn() });
    await flush();
    expect(el.querySelector("[role=status]")?.textContent).toBe("浏览器组件尚未安装完整，需要安装或更新");
    await vi.advanceTimersByTimeAsync(2000);
    expect(el.querySelector("[role=alert]")?.textContent).toBe("无法读取浏览器任务状态。");
  });
});

describe("the Chrome control model", () => {
  it("drops a poll answered after a stop began", async () => {
    let answerPoll: (v: unknown) => void = () => {};
    const control = createChromeControl({
      status: () => new Promise((r) => (answerPoll = r)),
      disconnect: async () => status(0),
      active: () => true,
    });
    const polled = control.poll();
    await control.stop();
    answerPoll(status(3));
    await polled;
    expect(control.status().tasks).toBe(0);
    expect(control.status().enabled).toBe(false);
  });

  it("shows a failed stop and ignores a second stop while one runs", async () => {
    let fail: (e: unknown) => void = () => {};
    const disconnect = vi.fn(() => new Promise((_r, rej) => (fail = rej)));
    const control = createChromeControl({ status: async () => status(1), disconnect, active: () => true });
    const first = control.stop();
    void control.stop();
    expect(disconnect).toHaveBeenCalledTimes(1);
    expect(control.stopping()).toBe(true);
    fail(new Error("x"));
    await first;
    expect(control.stopping()).toBe(false);
    expect(control.error()).toBe("停止浏览器任务失败。");
  });

  it("ignores answers once the section is gone", async () => {
    let answer: (v: unknown) => void = () => {};
    const control = createChromeControl({ status: () => new Promise((r) => (answer = r)), disconnect: vi.fn(), active: () => true });
    const polled = control.poll();
    control.dispose();
    answer(status(2));
    await polled;
    expect(control.status().tasks).toBe(0);
  });

  it("opens on Linux and macOS desktops, not on Windows", () => {
    expect(chromeControlPlatform("Mozilla/5.0 (X11; Linux x86_64)", "Linux x86_64")).toBe(true);
    expect(chromeControlPlatform("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "MacIntel")).toBe(true);
    expect(chromeControlPlatform("Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Win32")).toBe(false);
  });
});
