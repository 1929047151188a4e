import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Client } from "../../bridge/client";
import { DesktopControlSection, DesktopControlStrip, REFRESH_MS, reasonText } from "./DesktopControl";

const tick = () => new Promise((r) => setTimeout(r, 0));
const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  vi.useRealTimers();
});

type State = { enabled: boolean; ready: boolean; generation: number; [k: string]: unknown };

// A kyn-core side that answers the switch calls from one state.
function fakeClient(initial: Partial<State> = {}) {
  let state: State = { enabled: false, ready: true, generation: 0, ...initial };
  const next = (patch: Partial<State>) => (state = { ...state, ...patch, generation: state.generation + 1 });
  const calls: string[] = [];
  const client = {
    desktopControlStatus: vi.fn(async () => (calls.push("status"), state)),
    desktopControlEnable: vi.fn(async () => (calls.push("enable"), next({ enabled: true, capture_allowed: false }))),
    desktopControlEnableWithCapture: vi.fn(
      async () => (calls.push("enableWithCapture"), next({ enabled: true, capture_allowed: true })),
    ),
    desktopControlDisable: vi.fn(async () => (calls.push("disable"), next({ enabled: false, capture_allowed: false }))),
  } as unknown as Client;
  return { client, calls, set: (patch: Partial<State>) => next(patch) };
}

function mount(view: () => unknown) {
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(view as () => Element, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  return host;
}

const q = (host: HTMLElement, sel: string) => host.querySelector(sel) as HTMLElement | null;

describe("desktop control settings group", () => {
  it("turns control on with images only when the consent box is ticked, and unticks it when control goes off", async () => {
    const { client, calls } = fakeClient();
    const host = mount(() => <DesktopControlSection client={client} available />);
    await tick();
    const sw = q(host, ".desktop-control__switch") as HTMLButtonElement;
    const box = q(host, ".desktop-control__consent input") as HTMLInputElement;
    expect(q(host, ".desktop-control__status")!.textContent).toContain("已关闭");

    box.checked = true;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    sw.click();
    await tick();
    expect(calls).toContain("enableWithCapture");
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(box.disabled).toBe(true);
    expect(host.textContent).toContain("本次已授权窗口截图");

    sw.click();
    await tick();
    expect(calls.at(-1)).toBe("disable");
    expect(box.checked).toBe(false);
    expect(box.disabled).toBe(false);

    sw.click();
    await tick();
    expect(calls.at(-1)).toBe("enable");
  });

  it("shows the reason of a refused enabling and stays idle", async () => {
    const { client } = fakeClient();
    (client.desktopControlEnable as ReturnType<typeof vi.fn>).mockResolvedValueOnce({
      enabled: false,
      ready: false,
      generation: 5,
      reason: "desktop_host.permission_required",
    });
    const host = mount(() => <DesktopControlSection client={client} available />);
    await tick();
    (q(host, ".desktop-control__switch") as HTMLButtonElement).click();
    await tick();
    expect(q(host, ".desktop-control__status")!.textContent).toBe(reasonText("desktop_host.permission_required"));
    expect(q(host, ".desktop-control__switch")!.getAttribute("aria-checked")).toBe("false");
  });

  it("offers nothing outside the desktop application", async () => {
    const { client, calls } = fakeClient();
    const host = mount(() => <DesktopControlSection client={client} available={false} />);
    await tick();
    expect(calls).toEqual([]);
    expect((q(host, ".desktop-control__switch") as HTMLButtonElement).disabled).toBe(true);
    expect(q(host, ".desktop-control__status")!.textContent).toContain("仅支持受支持的桌面应用");
  });

  it.each([
    ["desktop_host.unsupported", "此平台暂不支持桌面控制。"],
    ["desktop_host.target_gone", "桌面控制暂不可用，请关闭后重试。"],
  ])("names reason %s", (reason, text) => expect(reasonText(reason)).toBe(text));
});

describe("desktop control strip", () => {
  it("shows while control is on, refreshes every two seconds and turns control off", async () => {
    vi.useFakeTimers();
    const { client, calls } = fakeClient({ enabled: true, target_title: "Notes" });
    const host = mount(() => <DesktopControlStrip client={client} available />);
    await vi.advanceTimersByTimeAsync(0);
    const strip = q(host, "section.desktop-ai-strip");
    expect(strip).not.toBeNull();
    expect(q(host, ".desktop-ai-strip__status")!.textContent).toBe("允许 AI 桌面控制 · 已开启");
    expect(host.textContent).toContain("Notes");

    const before = calls.filter((c) => c === "status").length;
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
    expect(calls.filter((c) => c === "status").length).toBe(before + 2);

    (q(host, ".desktop-ai-strip__off") as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toContain("disable");
    expect(q(host, "section.desktop-ai-strip")).toBeNull();
    // Hidden, it stops asking.
    const after = calls.length;
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 3);
    expect(calls.length).toBe(after);
  });

  it("says why control does nothing or switched itself off, until the user has seen it", async () => {
    vi.useFakeTimers();
    const { client, set } = fakeClient({ enabled: true, target_title: "Notes" });
    const host = mount(() => <DesktopControlStrip client={client} available />);
    await vi.advanceTimersByTimeAsync(0);
    const status = () => q(host, ".desktop-ai-strip__status")?.textContent;
    expect(status()).toBe("允许 AI 桌面控制 · 已开启");

    // On, but the target offers nothing to work with.
    set({ reason: "desktop_host.ax_failure" });
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(status()).toBe(reasonText("desktop_host.ax_failure"));

    // Off by itself: the strip stays with the reason and a way to dismiss it.
    set({ enabled: false, reason: "desktop_host.target_minimized" });
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(status()).toBe(reasonText("desktop_host.target_minimized"));
    const dismiss = q(host, ".desktop-ai-strip__off") as HTMLButtonElement;
    expect(dismiss.textContent).toBe("知道了");
    dismiss.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(q(host, "section.desktop-ai-strip")).toBeNull();
  });
});
