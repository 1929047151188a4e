import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type BootstrapState, type Json, normalizeBootstrap } from "../../bridge/state";
import { PetCompanion } from "./PetCompanion";
import { PREFS_KEY } from "./model";

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};
const cleanups: Array<() => void> = [];
beforeEach(() => {
  localStorage.clear();
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const bootstrap = (sessions: Json[], current = "", messages: Json[] = []) =>
  normalizeBootstrap({ sessions, currentSessionId: current, messages, prompts: [] })!;

function mount(initial: BootstrapState, mode = "desktop", focused = "") {
  const [state, setState] = createSignal<BootstrapState | null>(initial);
  const handlers = new Map<string, (ev: { name: string; data: unknown }) => void>();
  const updates: Json[] = [];
  let revision = 0;
  const call = vi.fn(async (method: string, ...args: unknown[]) => {
    if (method === "Update") updates.push(args[0] as Json);
    return { revision: ++revision, supported: true, mode, ready: true, presentation: {}, layout: {} };
  });
  const listen = ((name: string, h: any) => {
    handlers.set(name, h);
    return () => handlers.delete(name);
  }) as any;
  const opened: string[] = [];
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(
    () => (
      <PetCompanion
        state={state}
        focused={() => focused}
        language={() => "zh"}
        fullscreen={() => false}
        openSession={(id) => opened.push(id)}
        call={call}
        desktop
        listen={listen}
      />
    ),
    host,
  );
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const action = (a: string) => handlers.get("kyn:pet:action")!({ name: "kyn:pet:action", data: a });
  return { host, call, updates, action, setState, opened, last: () => updates[updates.length - 1] };
}

describe("the companion in desktop mode", () => {
  it("sends its presentation and carries out the actions the pet windows send", async () => {
    const t = mount(bootstrap([{ id: "s1", title: "Fix the build", running: true }]));
    await settle();
    expect(t.call).toHaveBeenCalledWith("State");
    expect(t.last()).toMatchObject({
      enabled: true,
      visible: true,
      expanded: false,
      label: "搭档宠物 · 正在想…",
      snapshot: { state: "thinking", sessionId: "s1", sessionTitle: "Fix the build" },
      skin: { id: "kyn.cat", renderer: "cat" },
    });
    expect(t.host.querySelector(".pet-inline__pet")).toBeNull(); // drawn on the desktop, not here

    t.action("toggle");
    await settle();
    expect(t.last().expanded).toBe(true);
    t.action("back");
    await settle();
    expect(t.opened).toEqual(["s1"]);
    expect(t.last().expanded).toBe(false);

    t.action("quiet");
    await settle();
    expect(t.last().quiet).toBe(true);
    t.action("hide");
    await settle();
    expect(t.last().visible).toBe(false);
    expect(JSON.parse(localStorage.getItem(PREFS_KEY)!)).toMatchObject({ visible: false, quiet: true });
    // Hidden on the desktop: the main window offers to bring it back.
    (t.host.querySelector(".pet-restore") as HTMLButtonElement).click();
    await settle();
    expect(t.last()).toMatchObject({ visible: true, expanded: true });
  });

  it("bubbles the waiting text once per session until it stops waiting", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const waitingText = "等你准备好就好～";
    const t = mount(bootstrap([{ id: "s1", pendingPrompts: 1 }]));
    await vi.advanceTimersByTimeAsync(10);
    expect(t.last().bubble).toBe(waitingText);
    await vi.advanceTimersByTimeAsync(2400);
    expect(t.last().bubble).toBe("");
    const from = t.updates.length;
    const bubbledSince = () => t.updates.slice(from).some((u) => u.bubble === waitingText);
    // Another session turns busy and back: s1 still waits, and was announced already.
    t.setState(bootstrap([{ id: "s1", pendingPrompts: 1 }, { id: "s2", running: true }]));
    await vi.advanceTimersByTimeAsync(10);
    t.setState(bootstrap([{ id: "s1", pendingPrompts: 1, title: "renamed" }]));
    await vi.advanceTimersByTimeAsync(10);
    expect(bubbledSince()).toBe(false);
    // Once its loaded messages show it no longer waiting, a new wait is announced again.
    t.setState(bootstrap([{ id: "s1" }], "s1", [{ id: "m1", role: "assistant", status: "completed" }]));
    await vi.advanceTimersByTimeAsync(10);
    t.setState(bootstrap([{ id: "s1", pendingPrompts: 1 }], "s1"));
    await vi.advanceTimersByTimeAsync(10);
    expect(bubbledSince()).toBe(true);
  });

  it("cues a finished turn once and not again for the same turn", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const running = bootstrap([{ id: "s1", running: true }], "s1", [
      { id: "m1", role: "assistant", status: "streaming", items: [{ kind: "tool_call", status: "running" }] },
    ]);
    const done = bootstrap([{ id: "s1" }], "s1", [{ id: "m1", role: "assistant", status: "completed", items: [] }]);
    const t = mount(running, "desktop", "s1");
    await vi.advanceTimersByTimeAsync(10);
    expect(t.last().snapshot.state).toBe("running_tools");
    t.setState(done);
    await vi.advanceTimersByTimeAsync(10);
    expect(t.last().cue).toBe("success");
    await vi.advanceTimersByTimeAsync(1400);
    expect(t.last().cue).toBe("");
    t.setState(running);
    await vi.advanceTimersByTimeAsync(10);
    t.setState(done);
    await vi.advanceTimersByTimeAsync(10);
    expect(t.last().cue).toBe("");
  });

  it("fails the mode switch with its own text", async () => {
    const t = mount(bootstrap([]), "inline");
    t.call.mockImplementation(async (method: string) => {
      if (method === "Mode") throw new Error("disk full");
      return { revision: 1, supported: true, mode: "inline", ready: false, presentation: {}, layout: {} };
    });
    await settle();
    (t.host.querySelector(".pet-inline__pet") as HTMLButtonElement).dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await settle();
    (t.host.querySelector('[data-action="mode"]') as HTMLButtonElement).click();
    await settle();
    expect(t.call).toHaveBeenCalledWith("Mode", "desktop");
    expect(t.host.querySelector(".pet-panel__foot")!.textContent).toBe("宠物模式切换失败");
  });
});

describe("the companion inline", () => {
  const pointer = (el: Element, type: string, x: number, y: number) =>
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }));

  it("pets on a hold, moves on a drag and opens the panel on a click", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    localStorage.setItem(PREFS_KEY, JSON.stringify({ position: { x: 300, y: 300 } }));
    const t = mount(bootstrap([]), "inline");
    await vi.advanceTimersByTimeAsync(10);
    const pet = () => t.host.querySelector(".pet-inline__pet") as HTMLButtonElement;
    const panel = () => t.host.querySelector(".pet-panel");

    pointer(pet(), "pointerdown", 340, 340);
    await vi.advanceTimersByTimeAsync(599);
    expect(pet().querySelector(".pet-sprite")!.getAttribute("data-petting")).toBe("false");
    await vi.advanceTimersByTimeAsync(1);
    expect(pet().querySelector(".pet-sprite")!.getAttribute("data-petting")).toBe("true");
    pointer(pet(), "pointerup", 340, 340);
    expect(panel()).toBeNull(); // a hold is no click
    expect(t.host.querySelector(".pet-bubble")!.textContent).toBe("摸摸，陪你待一会儿～");

    pointer(pet(), "pointerdown", 340, 340);
    pointer(pet(), "pointermove", 344, 343); // 5 pixels: not yet a drag
    expect(pet().style.left).toBe("300px");
    pointer(pet(), "pointermove", 390, 370);
    await vi.advanceTimersByTimeAsync(700);
    pointer(pet(), "pointerup", 390, 370);
    expect(pet().style.left).toBe("350px");
    expect(JSON.parse(localStorage.getItem(PREFS_KEY)!).position).toEqual({ x: 350, y: 330 });
    expect(panel()).toBeNull();

    pointer(pet(), "pointerdown", 390, 370);
    pointer(pet(), "pointerup", 390, 370);
    expect(panel()).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(panel()).toBeNull();
  });

  it("moves on the arrow keys, a longer step with Shift, and stays on the window", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ position: { x: 300, y: 300 } }));
    const t = mount(bootstrap([]), "inline");
    await new Promise((r) => setTimeout(r, 10));
    const pet = () => t.host.querySelector(".pet-inline__pet") as HTMLButtonElement;
    const press = (key: string, shiftKey = false) => {
      const e = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
      pet().dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(press("ArrowRight")).toBe(true);
    expect(press("ArrowUp", true)).toBe(true);
    expect([pet().style.left, pet().style.top]).toEqual(["316px", "236px"]);
    expect(JSON.parse(localStorage.getItem(PREFS_KEY)!).position).toEqual({ x: 316, y: 236 });
    expect(press("Enter")).toBe(false);
    for (let i = 0; i < 100; i++) press("ArrowLeft", true);
    expect(Number.parseInt(pet().style.left, 10)).toBeGreaterThanOrEqual(0);
  });
});
