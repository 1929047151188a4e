import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Client } from "../../bridge/client";
import { updateErrorText } from "./errors";
import { renderReleaseNotes } from "./notes";
import { createUpdateScheduler } from "./scheduler";
import { createUpdateStore, mergeDownload, installMessage } from "./store";
import { ringOffset, UpdateIndicator } from "./UpdateIndicator";
import { UpdateSection } from "./UpdateSection";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("automatic update check", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  // Seconds since start at which checks ran.
  async function runFor(seconds: number, answer: () => { error?: string }, channel = "stable", idle = () => true) {
    const at: number[] = [];
    const accepted: unknown[] = [];
    const s = createUpdateScheduler({
      check: async () => {
        at.push(Date.now() / 1000);
        return answer();
      },
      channel: () => channel,
      idle,
      online: () => true,
      accept: (a) => accepted.push(a),
    });
    s.start();
    for (let t = 0; t < seconds; t += 10) await vi.advanceTimersByTimeAsync(10_000);
    s.stop();
    return { at, accepted, scheduler: s };
  }

  it("backs off 60, 300 and then every 900 seconds while the service fails", async () => {
    const { at, accepted } = await runFor(2200, () => ({ error: "admin packages: HTTP 503" }));
    expect(at).toEqual([0, 60, 360, 1260, 2160]);
    expect(accepted).toEqual([]);
  });

  it("returns to hourly after a success", async () => {
    let calls = 0;
    const { at } = await runFor(8000, () => (++calls <= 2 ? { error: "x" } : {}));
    expect(at).toEqual([0, 60, 360, 3960, 7560]);
  });

  it("checks every 15 minutes on the dev channel", async () => {
    const { at } = await runFor(2000, () => ({}), "dev");
    expect(at).toEqual([0, 900, 1800]);
  });

  it("never runs, nor replaces the information, while a download runs", async () => {
    const { at, accepted } = await runFor(600, () => ({}), "stable", () => false);
    expect(at).toEqual([]);
    expect(accepted).toEqual([]);
  });
});

describe("update error texts", () => {
  it("maps raw errors by the first matching rule, URLs aside", () => {
    const cases: Array<[string, "check" | "update", string]> = [
      [
        "下载失败：after 4 attempts: unexpected status 503 (GET https://dl.example/http/404/k.tar.gz)",
        "update",
        "更新服务暂时繁忙，请稍后重试。",
      ],
      ["下载失败：after 1 attempts: unexpected status 404", "update", "更新文件暂时不可用，请稍后重新检查更新。"],
      ["admin packages: HTTP 404", "check", "暂时无法获取版本信息，请稍后重试。"],
      ["write: No space left on device", "update", "磁盘空间不足，请清理空间后重试。"],
      ["open /x: Permission denied", "update", "无法保存更新文件，请检查下载目录的写入权限。"],
      ["完整性校验失败，已丢弃下载文件：sha256 不匹配（期望 a，实际 b）", "update", "更新文件校验未通过，请重新下载。"],
      ["SSL certificate problem: unable to get local issuer", "check", "安全连接未能建立，请检查系统时间或网络代理后重试。"],
      [
        "下载失败：after 1 attempts: transfer stalled: no data for 60000 ms",
        "update",
        "更新服务器长时间没有发送数据，请检查网络或代理后重试。",
      ],
      ["Operation timed out after 8000 milliseconds", "check", "连接更新服务超时，请检查网络或代理后重试。"],
      ["context deadline exceeded", "update", "连接超时，请稍后重试。"],
      ["Failed to connect to 127.0.0.1 port 1: Connection refused", "check", "无法连接更新服务，请检查网络或代理后重试。"],
      ["Could not resolve host: api.example", "update", "网络连接中断，请检查网络后重试。"],
      ["此版本未内置更新签名公钥，只能手动安装更新", "update", "暂时无法完成更新，请稍后重试，或查看详情。"],
      ["something odd", "check", "暂时无法获取版本信息，请稍后重试。"],
    ];
    for (const [raw, phase, text] of cases) expect(updateErrorText(raw, phase), raw).toBe(text);
  });
});

describe("release notes", () => {
  it("keep raw HTML as text and only https links as links", () => {
    const html = renderReleaseNotes(
      "**Fixed** <img src=x onerror=alert(1)>\n\n[site](https://kyn.example/r) [plain](http://kyn.example) [js](javascript:alert(1))",
    );
    expect(html).toContain("<strong>Fixed</strong>");
    expect(html).not.toContain("<img");
    expect(html).toContain('<a href="https://kyn.example/r" target="_blank"');
    expect(html).not.toContain("http://kyn.example\"");
    expect(html).not.toContain("javascript:");
  });
});

describe("update state", () => {
  it("merges payloads member by member", () => {
    const prev = { stage: "failed" as const, receivedBytes: 0, totalBytes: 0, percent: 0, error: "boom", version: "1.2.0" };
    const next = mergeDownload(prev, { stage: "downloading", receivedBytes: 10, totalBytes: 100, percent: 10 });
    expect(next).toEqual({ ...prev, stage: "downloading", receivedBytes: 10, totalBytes: 100, percent: 10 });
  });

  it("asks with the version before installing", () => {
    expect(installMessage("zh", " 1.0.24 ")).toBe("即将关闭应用并安装新版本 1.0.24，安装完成后会自动重新打开。继续吗？");
    expect(installMessage("zh", "")).toBe("即将关闭应用并安装新版本，安装完成后会自动重新打开。继续吗？");
  });

  const fakeClient = (over: Partial<Record<string, (...a: any[]) => Promise<any>>> = {}) =>
    ({
      checkForUpdates: async () => ({}),
      startUpdateDownload: async () => ({ stage: "downloading", version: "1.0.24" }),
      cancelUpdateDownload: async () => ({}),
      installUpdate: vi.fn(async () => null),
      getBuildInfo: async () => ({ update_channel: "stable" }),
      ...over,
    }) as unknown as Client;

  const cleanups: Array<() => void> = [];
  afterEach(() => cleanups.splice(0).forEach((f) => f()));
  const mount = (view: () => any) => {
    const root = document.createElement("div");
    document.body.appendChild(root);
    cleanups.push(render(view, root), () => root.remove());
    return root;
  };

  it("a dismissed version stays hidden until a newer one arrives, which opens the card once", async () => {
    const store = createUpdateStore(fakeClient());
    const root = mount(() => <UpdateIndicator updates={store} language="zh" />);
    store.setInfo({ hasUpdate: true, latestVersion: "v1.0.23", releaseNotes: "- faster" });
    await flush();
    expect(root.querySelector(".update-card")?.textContent).toContain("新版本可用");
    expect(root.querySelector(".update-card__notes li")?.textContent).toBe("faster");
    (root.querySelector(".update-card__close") as HTMLButtonElement).click();
    await flush();
    expect(root.querySelector(".update-indicator")).toBeNull();
    store.setInfo({ hasUpdate: true, latestVersion: "1.0.23" });
    await flush();
    expect(root.querySelector(".update-indicator")).toBeNull();
    store.setInfo({ hasUpdate: true, latestVersion: "1.0.24" });
    await flush();
    expect(root.querySelector(".update-indicator__button")?.textContent).toBe("新版本 1.0.24");
    expect(root.querySelector(".update-card")).not.toBeNull();
    // Closed by Escape, it does not open again by itself for the same version.
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await flush();
    expect(root.querySelector(".update-card")).toBeNull();
    store.setInfo({ hasUpdate: true, latestVersion: "1.0.24", releaseNotes: "again" });
    await flush();
    expect(root.querySelector(".update-card")).toBeNull();
  });

  it("shows download progress on the ring and in the label", async () => {
    const store = createUpdateStore(fakeClient());
    const root = mount(() => <UpdateIndicator updates={store} language="en" />);
    store.setInfo({ hasUpdate: true, latestVersion: "1.0.24" });
    store.applyDownload({ stage: "downloading", version: "1.0.24", percent: 40, receivedBytes: 4, totalBytes: 10 });
    await flush();
    expect(root.querySelector(".update-indicator__button")?.textContent).toBe("Downloading 40%");
    const offset = Number(root.querySelector(".update-ring__bar")?.getAttribute("stroke-dashoffset"));
    expect(offset).toBeCloseTo(2 * Math.PI * 12.5 * 0.6, 5);
    expect(ringOffset("ready", 10)).toBe(0);
    expect(ringOffset("downloading", 250)).toBe(0);
  });

  it("opening the settings section while ready asks to install, and only 安装 installs", async () => {
    const client = fakeClient();
    const store = createUpdateStore(client);
    store.setInfo({ hasUpdate: true, latestVersion: "1.0.24" });
    store.applyDownload({ stage: "ready", version: "1.0.24", percent: 100, localPath: "/c/k.tar.gz" });
    const root = mount(() => (
      <>
        <UpdateSection updates={store} language="zh" />
        <UpdateIndicator updates={store} language="zh" />
      </>
    ));
    await flush();
    const dialog = root.querySelector(".update-dialog");
    expect(dialog?.querySelector("h2")?.textContent).toBe("安装更新");
    expect(root.querySelector(".update-status")?.textContent).toContain("下载完成，正在启动安装器…");
    const [cancel] = Array.from(dialog!.querySelectorAll("button"));
    cancel.click();
    await flush();
    expect(client.installUpdate).not.toHaveBeenCalled();
    void store.install();
    await flush();
    const confirm = Array.from(root.querySelectorAll(".update-dialog button")).find((b) => b.textContent === "安装");
    (confirm as HTMLButtonElement).click();
    await flush();
    expect(client.installUpdate).toHaveBeenCalledTimes(1);
  });

  it("shows the check error first, with its raw text behind the details toggle", async () => {
    const store = createUpdateStore(
      fakeClient({
        checkForUpdates: async () => ({ error: "admin packages: GET https://x/y: Could not resolve host: x" }),
      }),
    );
    const root = mount(() => <UpdateSection updates={store} language="zh" />);
    await store.manualCheck();
    await flush();
    expect(root.querySelector(".update-band strong")?.textContent).toBe("暂时无法检查更新");
    expect(root.querySelector(".update-band p")?.textContent).toBe("无法连接更新服务，请检查网络或代理后重试。");
    expect(root.querySelector(".update-check-button")?.textContent).toBe("重试");
    expect(root.querySelector(".update-band__raw")).toBeNull();
    (root.querySelector(".update-band .update-link") as HTMLButtonElement).click();
    await flush();
    expect(root.querySelector(".update-band__raw")?.textContent).toContain("Could not resolve host");
  });
});
