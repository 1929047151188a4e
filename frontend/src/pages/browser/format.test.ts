// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  activeBannerText,
  clampViewport,
  confirmBannerText,
  downloadLine,
  formatBytes,
  jpegQuality,
  secondsLeft,
  statusPill,
  tabShowsPage,
  tabTitle,
} from "./format";
import { initialBrowserView, type BrowserView } from "./state";

const view = (v: Partial<BrowserView>): BrowserView => ({ ...initialBrowserView(), ...v });

describe("panel texts", () => {
  it.each([
    [{ picking: true, takeover: { active: true } }, false, false, "选取模式"],
    [{ takeover: { active: true } }, true, false, "人工接管中"],
    [{ controlMode: "confirm_pending", takeover: { active: false, confirming: true } }, true, false, "等待确认接管"],
    [{}, true, false, "加载中"],
    [{ hostPhase: "failed", navError: "DNS 失败" }, false, false, "DNS 失败"],
    [{ navPhase: "failed" }, false, false, "加载失败"],
    [{ running: true }, false, false, "AI 可用"],
    [{}, false, true, "AI 可用"],
    [{}, false, false, "未启动"],
  ] as const)("status pill for %j (loading %s, native %s)", (v, loading, native, want) => {
    expect(statusPill(view(v as Partial<BrowserView>), loading, native)).toBe(want);
  });

  it("counts the take-over deadline in whole seconds, rounded up", () => {
    expect(secondsLeft(12_500, 10_000)).toBe(3);
    expect(secondsLeft(10_000, 10_000)).toBe(0);
    expect(secondsLeft(0, 10_000)).toBe(0);
    const pending = view({ takeover: { active: false, confirming: true, reason: "登录", note: "验证码", deadlineMs: 12_500 } });
    expect(confirmBannerText(pending, 10_000)).toBe("AI 请求你接管（登录：验证码）—确认后页面由你操作 3s 后自动还给 AI");
    expect(confirmBannerText(view({ takeover: { active: false, confirming: true } }), 0)).toBe("AI 请求你接管—确认后页面由你操作");
    expect(activeBannerText(view({ takeover: { active: true, reason: "登录", deadlineMs: 20_000 } }), 10_000)).toBe(
      "登录—页面由你操作，AI 已暂停浏览器动作 10s 后自动交还",
    );
    expect(activeBannerText(view({ takeover: { active: true } }), 0)).toBe("人工接管中—页面由你操作，AI 已暂停浏览器动作");
  });

  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [10 * 1024 + 600, "11 KB"],
    [1024 * 1024, "1 MB"],
    [3.25 * 1024 ** 3, "3.3 GB"],
  ])("%d bytes read %s", (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });

  it("describes downloads and titles tabs", () => {
    const d = { state: "completed", filename: "", path: "/x", receivedBytes: 2048, totalBytes: 2048, executable: true };
    expect(downloadLine(d)).toBe("未命名文件 2 KB / 2 KB（已完成）（可执行文件，注意确认来源）");
    expect(downloadLine({ ...d, state: "progress", filename: "a.zip", totalBytes: 0, executable: false })).toBe("a.zip 2 KB（下载中）");
    expect(tabTitle({ index: 0, url: "https://a.test/", title: "about:blank", active: true })).toBe("a.test");
    expect(tabTitle({ index: 0, url: "", title: " ", active: true })).toBe("新标签页");
    expect(tabTitle({ index: 0, url: "about:blank", title: "", active: true })).toBe("新标签页");
    // Only the page's own title or address is kept from translation.
    expect(tabShowsPage({ index: 0, url: "about:blank", title: "about:blank", active: true })).toBe(false);
    expect(tabShowsPage({ index: 0, url: "about:blank", title: "Draft", active: true })).toBe(true);
    expect(tabTitle({ index: 0, url: "https://a.test/", title: "A", active: true })).toBe("A");
  });

  it("clamps viewport sizes and picks the quality by width", () => {
    expect(clampViewport(100, 5000)).toEqual({ width: 480, height: 1600 });
    expect(clampViewport(Number.NaN, 0)).toEqual({ width: 1280, height: 800 });
    expect(clampViewport(1440.4, 900.6)).toEqual({ width: 1440, height: 901 });
    expect([1280, 1281, 1920, 1921].map(jpegQuality)).toEqual([70, 55, 55, 45]);
  });
});
