import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PetWindow, type PetWindowSurface } from "./PetWindow";

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};
const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

const layout = { bounds: {}, details: {}, pet: { x: 4, y: 4 }, panel: { x: 4, y: 4 }, bubble: { x: 4, y: 4 } };
const state = (revision: number, presentation: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
  revision,
  supported: true,
  mode: "desktop",
  ready: true,
  presentation: { visible: true, snapshot: { state: "thinking", sessionId: "s1", sessionTitle: "T", turnKey: "s1" }, ...presentation },
  layout,
  ...extra,
});

function mount(surface: PetWindowSurface, ready = state(1, {})) {
  const handlers = new Map<string, (ev: { name: string; data: unknown }) => void>();
  const call = vi.fn(async (method: string, ..._args: unknown[]) => (method === "Ready" ? ready : null));
  const listen = ((name: string, h: any) => {
    handlers.set(name, h);
    return () => handlers.delete(name);
  }) as any;
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <PetWindow surface={surface} call={call} listen={listen} />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const send = (name: string, data: unknown) => handlers.get(name)!({ name, data });
  return { host, call, send };
}

describe("the desktop pet's pages", () => {
  it("report ready, draw the pet and keep only states not older than the held one", async () => {
    const t = mount("pet");
    await settle();
    expect(t.call).toHaveBeenCalledWith("Ready", "pet");
    expect(t.host.querySelector(".pet-sprite")!.getAttribute("data-state")).toBe("thinking");
    t.send("kyn:pet:state", state(3, { snapshot: { state: "success" }, skin: { id: "kyn.panda", renderer: "panda" } }));
    expect(t.host.querySelector(".pet-art--panda")).not.toBeNull();
    t.send("kyn:pet:state", state(2, { snapshot: { state: "error" } }));
    expect(t.host.querySelector(".pet-sprite")!.getAttribute("data-state")).toBe("success");
    t.send("kyn:pet:state", state(4, {}, { mode: "inline" }));
    expect(t.host.querySelector(".pet-sprite")).toBeNull(); // inline: the main window draws it
  });

  it("follow the gaze unless quiet", async () => {
    const t = mount("pet", state(1, { skin: { renderer: "cat" } }));
    await settle();
    const iris = () => t.host.querySelector(".pet-art__iris")!.getAttribute("transform");
    t.send("kyn:pet:gaze", { x: 1, y: -0.5 });
    expect(iris()).toBe("translate(9.00 -3.50)");
    t.send("kyn:pet:state", state(2, { quiet: true }));
    t.send("kyn:pet:gaze", { x: -1, y: 0 });
    expect(iris()).toBe("translate(9.00 -3.50)");
  });

  it("draw the bubble or, expanded, the panel whose controls send actions", async () => {
    const t = mount("details", state(1, { bubble: "我看着进度～" }));
    await settle();
    expect(t.host.querySelector(".pet-bubble")!.textContent).toBe("我看着进度～");
    t.send("kyn:pet:state", state(2, { bubble: "我看着进度～", expanded: true }));
    expect(t.host.querySelector(".pet-bubble")).toBeNull();
    for (const a of ["back", "quiet", "hide", "disable"]) (t.host.querySelector(`[data-action="${a}"]`) as HTMLButtonElement).click();
    (t.host.querySelector(".pet-panel__close") as HTMLButtonElement).click();
    (t.host.querySelector('[data-action="mode"]') as HTMLButtonElement).click();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    const calls = t.call.mock.calls.map((c) => c.join(" "));
    expect(calls).toEqual([
      "Ready details",
      "Action back",
      "Action quiet",
      "Action hide",
      "Action disable",
      "Action dismiss",
      "Mode inline",
      "Action dismiss",
    ]);
  });

  it("show a failed action in the panel", async () => {
    const t = mount("details", state(1, { expanded: true }));
    await settle();
    t.call.mockRejectedValue(new Error("gone"));
    (t.host.querySelector('[data-action="hide"]') as HTMLButtonElement).click();
    await settle();
    expect(t.host.querySelector(".pet-panel__foot")!.textContent).toBe("操作未完成");
  });
});
