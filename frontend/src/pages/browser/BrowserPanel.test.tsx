import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { modalOpened } from "../../app/modal";
import { BrowserPanel } from "./BrowserPanel";
import { initialBrowserView } from "./state";
import { browserView, onBrowserEvent, setBrowserView } from "./store";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

class Observer {
  observe() {}
  disconnect() {}
}

const cleanups: Array<() => void> = [];
let frames: FrameRequestCallback[] = [];
const runFrames = () => frames.splice(0).forEach((f) => f(0));

beforeEach(() => {
  (globalThis as any).ResizeObserver = Observer;
  (globalThis as any).IntersectionObserver = Observer;
  vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  setBrowserView(initialBrowserView());
});
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  frames = [];
  vi.unstubAllGlobals();
});

function client(overrides: Record<string, any> = {}) {
  const calls: Array<[string, unknown[]]> = [];
  const c = new Proxy(overrides, {
    get: (target, name: string) =>
      target[name] ??
      ((...args: unknown[]) => {
        calls.push([name, args]);
        return Promise.resolve({});
      }),
  });
  return { c, calls, of: (name: string) => calls.filter(([n]) => n === name).map(([, a]) => a) };
}

function mount(c: any, desktop = true) {
  const el = document.createElement("div");
  document.body.append(el);
  const dispose = render(() => <BrowserPanel client={c} desktop={desktop} now={() => 10_000} />, el);
  const viewport = el.querySelector(".browser-viewport") as HTMLElement;
  viewport.getBoundingClientRect = () => ({ left: 100.4, top: 80, width: 600, height: 400, right: 0, bottom: 0, x: 0, y: 0, toJSON() {} });
  let gone = false;
  const unmount = () => {
    if (gone) return;
    gone = true;
    dispose();
    el.remove();
  };
  cleanups.push(unmount);
  return { el, unmount };
}

const withPage = () =>
  onBrowserEvent({
    type: "browser.state",
    payload: { phase: "ready", backend: "webkitgtk", current_url: "https://a.test/", running: true, tabs: [{ index: 0, url: "https://a.test/", title: "A", active: true }] },
  });

describe("the address field", () => {
  it("selects the whole address on a click, but not what was typed before the button came up", async () => {
    const { c } = client();
    const { el } = mount(c);
    withPage();
    await flush();
    const input = el.querySelector(".browser-address input") as HTMLInputElement;
    const click = (typed?: string) => {
      input.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      input.focus();
      if (typed !== undefined) {
        input.value = typed;
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
      input.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, cancelable: true }));
    };
    click();
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual(["https://a.test/", 0, 15]);
    input.blur();
    // Under load the release comes after the first key: selecting then would let the
    // next key replace it.
    click("1");
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual(["1", 1, 1]);
  });
});

describe("the tab strip", () => {
  it("names an empty tab in the interface's words and a page's tab by the page", async () => {
    const { c } = client();
    const { el } = mount(c);
    onBrowserEvent({
      type: "browser.state",
      payload: {
        phase: "ready",
        running: true,
        current_url: "about:blank",
        tabs: [
          { index: 0, url: "about:blank", title: "", active: true },
          { index: 1, url: "https://a.test/", title: "A", active: false },
        ],
      },
    });
    await flush();
    const tabs = [...el.querySelectorAll(".browser-tab")].map((t) => {
      const title = t.querySelector(".browser-tab__title")!;
      return [title.textContent, title.getAttribute("translate"), title.getAttribute("data-tip"), t.querySelector("[aria-label^='关闭']")?.getAttribute("aria-label")];
    });
    expect(tabs).toEqual([
      ["新标签页", null, null, "关闭新标签页"],
      ["A", "no", "https://a.test/", "关闭 A"],
    ]);
  });
});

describe("the native browser panel", () => {
  it("reports its viewport while a page is shown, zero bounds under a dialog and when it goes", async () => {
    const { c, of } = client();
    const { unmount } = mount(c);
    runFrames();
    expect(of("browserHostSync").at(-1)?.[0]).toMatchObject({ visible: false, width: 0 }); // no page yet
    withPage();
    await flush();
    runFrames();
    const shown = of("browserHostSync").at(-1)?.[0] as any;
    expect(shown).toMatchObject({ left: 100, top: 80, width: 600, height: 400, visible: true, dpr: 1 });

    const close = modalOpened();
    runFrames();
    const covered = of("browserHostSync").at(-1)?.[0] as any;
    expect(covered).toMatchObject({ left: 0, top: 0, width: 0, height: 0, visible: false });
    expect(covered.generation).toBeGreaterThan(shown.generation);
    close();
    runFrames();
    expect(of("browserHostSync").at(-1)?.[0]).toMatchObject({ width: 600, visible: true });
    const before = of("browserHostSync").length;
    window.dispatchEvent(new Event("resize"));
    runFrames();
    expect(of("browserHostSync")).toHaveLength(before); // same rectangle: nothing to send

    unmount();
    expect(of("browserHostSync").at(-1)?.[0]).toEqual({ left: 0, top: 0, width: 0, height: 0, visible: false, dpr: 1, generation: 0 });
  });

  it("opens the typed address in its full form and shows a failure", async () => {
    const { c } = client({
      browserNavigate: vi.fn(async (url: string) => {
        if (url.includes("bad")) throw new Error("打开地址失败: 无效地址");
        return { navigated: true, url };
      }),
    });
    const { el } = mount(c);
    const input = el.querySelector("input[aria-label=地址]") as HTMLInputElement;
    const type = (text: string) => {
      input.dispatchEvent(new FocusEvent("focus"));
      input.value = text;
      input.dispatchEvent(new InputEvent("input", { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    };
    // The empty page leaves nothing in the field for the typed text to be appended to.
    setBrowserView({ ...browserView(), currentUrl: "about:blank" });
    await flush();
    expect(input.value).toBe("");
    input.dispatchEvent(new FocusEvent("focus"));
    expect(input.value).toBe("");
    type("127.0.0.1:8765/x");
    await flush();
    expect((c as any).browserNavigate).toHaveBeenCalledWith("http://127.0.0.1:8765/x");
    type("example.com");
    await flush();
    expect((c as any).browserNavigate).toHaveBeenCalledWith("https://example.com");
    expect(el.querySelector(".browser-pill")?.textContent).toBe("加载中");
    type("bad.test");
    await flush();
    expect(el.querySelector("[role=alert]")?.textContent).toBe("打开地址失败: 无效地址");
    expect(el.querySelector(".browser-pill")?.textContent).toBe("打开地址失败: 无效地址");
  });

  it("takes over, confirms and hands back with the banners' countdown", async () => {
    const { c, of } = client();
    const { el } = mount(c);
    const button = (text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
    button("我来接管").click();
    await flush();
    expect(of("browserControlTakeover")).toEqual([["manual", "人工接管", 0]]);

    onBrowserEvent({ type: "browser.takeover.confirm", payload: { reason: "登录", deadline_ms: 12_500 } });
    await flush();
    expect(el.querySelector(".browser-banner")?.textContent).toContain("AI 请求你接管（登录）—确认后页面由你操作 3s 后自动还给 AI");
    button("确认接管").click();
    onBrowserEvent({ type: "browser.takeover.started", payload: { reason: "登录" } });
    await flush();
    expect(of("browserControlConfirm")).toHaveLength(1);
    expect(el.querySelector(".browser-pill")?.textContent).toBe("人工接管中");
    button("交还 AI").click();
    await flush();
    expect(of("browserControlResume")).toHaveLength(1);
  });
});
