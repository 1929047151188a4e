import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { SettingsContext } from "../settings/sections";
import { PREFS_KEY, SKINS_KEY } from "./model";
import { PetSettings } from "./PetSettings";

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};
const cleanups: Array<() => void> = [];
beforeEach(() => localStorage.clear());
afterEach(() => cleanups.splice(0).forEach((f) => f()));

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const images = Object.fromEntries(
  ["idle", "thinking", "running_tools", "waiting_user", "success", "error", "petting"].map((s) => [s, PNG]),
);
const fox = { id: "ada.fox", name: "Fox", version: "1.0.0", renderer: "images", author: "Ada", images };

function mount() {
  const host = document.createElement("div");
  document.body.append(host);
  const ctx = { language: "zh" } as SettingsContext;
  const dispose = render(() => <PetSettings ctx={ctx} />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const prefs = () => JSON.parse(localStorage.getItem(PREFS_KEY) ?? "{}");
  const upload = async (text: string) => {
    const input = host.querySelector('input[type="file"]') as HTMLInputElement;
    Object.defineProperty(input, "files", { value: [new File([text], "pet.json")], configurable: true });
    input.dispatchEvent(new Event("change"));
    await settle();
  };
  return { host, prefs, upload };
}

describe("the companion's settings", () => {
  it("lists the built-ins and imported appearances and chooses one", async () => {
    localStorage.setItem(SKINS_KEY, JSON.stringify([fox]));
    const t = mount();
    const ids = [...t.host.querySelectorAll("[data-skin]")].map((e) => e.getAttribute("data-skin"));
    expect(ids).toEqual(["kyn.cat", "kyn.panda", "ada.fox"]);
    expect(t.host.querySelector('[data-skin="kyn.cat"]')!.getAttribute("aria-selected")).toBe("true");
    expect(t.host.querySelector('[data-skin="ada.fox"]')!.textContent).toContain("Ada · 1.0.0");
    (t.host.querySelector('[data-skin="kyn.panda"] .pet-settings__pick') as HTMLButtonElement).click();
    expect(t.prefs().skinId).toBe("kyn.panda");
    expect(t.host.querySelectorAll('[data-action="remove"]')).toHaveLength(1); // built-ins have none
  });

  it("removing the chosen imported appearance chooses the cat", async () => {
    localStorage.setItem(SKINS_KEY, JSON.stringify([fox]));
    localStorage.setItem(PREFS_KEY, JSON.stringify({ skinId: "ada.fox" }));
    let announced = 0;
    const count = () => announced++;
    window.addEventListener("kyn:pet:skins", count);
    cleanups.push(() => window.removeEventListener("kyn:pet:skins", count));
    const t = mount();
    (t.host.querySelector('[data-skin="ada.fox"] [data-action="remove"]') as HTMLButtonElement).click();
    expect(JSON.parse(localStorage.getItem(SKINS_KEY)!)).toEqual([]);
    expect(t.prefs().skinId).toBe("kyn.cat");
    expect(announced).toBe(1);
  });

  it("refuses a package in the built-in namespace and an oversized file", async () => {
    const t = mount();
    await t.upload(JSON.stringify({ schemaVersion: 1, id: "kyn.fox", name: "Fox", version: "1.0.0", images }));
    expect(t.host.querySelector('[role="alert"]')!.textContent).toBe("无效的宠物包信息");
    await t.upload("x".repeat(1048577));
    expect(t.host.querySelector('[role="alert"]')!.textContent).toBe("宠物包不能超过 1 MiB");
    expect(localStorage.getItem(SKINS_KEY)).toBeNull();
  });

  it("says when the chosen appearance is gone and turns the companion off and on", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ skinId: "gone.pet", visible: false }));
    const t = mount();
    expect(t.host.textContent).toContain("所选外观不可用，请重新选择。");
    const toggle = t.host.querySelector('input[name="pet-enabled"]') as HTMLInputElement;
    toggle.click();
    expect(t.prefs()).toMatchObject({ enabled: false, visible: true });
    toggle.click();
    expect(t.prefs().enabled).toBe(true);
  });
});

describe("moving the desktop pet by keyboard", () => {
  // The service as the page sees it: each move answered with the place it made, kept on a
  // 1280 x 1024 screen's margins.
  function desktop(presentation: Record<string, unknown> = { visible: true }, mode = "desktop") {
    let revision = 1;
    const place = { X: 1156, Y: 820 };
    const moves: Array<[number, number]> = [];
    const state = () => ({
      revision: revision++,
      supported: true,
      mode,
      ready: true,
      presentation,
      layout: { bounds: { ...place, Width: 88, Height: 88 } },
    });
    const call = async (method: string, ...args: unknown[]) => {
      if (method === "State") return state();
      if (method !== "Move") throw new Error("unexpected " + method);
      const [dx, dy] = args as [number, number];
      moves.push([dx, dy]);
      place.X = Math.max(4, Math.min(1188, place.X + dx));
      place.Y = Math.max(4, Math.min(932, place.Y + dy));
      return state();
    };
    const host = document.createElement("div");
    document.body.append(host);
    const ctx = { language: "zh" } as SettingsContext;
    const dispose = render(() => <PetSettings ctx={ctx} call={call} listen={() => () => {}} desktop />, host);
    cleanups.push(() => {
      dispose();
      host.remove();
    });
    const button = () => host.querySelector('[data-action="move"]') as HTMLButtonElement | null;
    const key = (key: string, shiftKey = false) =>
      button()!.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
    return { host, place, moves, button, key };
  }

  it("moves with the arrow keys, further with Shift, and Enter keeps the place", async () => {
    const t = desktop();
    await settle();
    const b = t.button()!;
    b.focus();
    expect(t.key("ArrowLeft")).toBe(true); // not moving yet: the key is the page's
    b.click();
    expect(b.getAttribute("aria-pressed")).toBe("true");
    expect(t.host.querySelector("#pet-move-hint")!.textContent).toContain("Esc 放回原处");
    expect(t.key("ArrowLeft")).toBe(false);
    t.key("ArrowUp", true);
    t.key("ArrowUp", true); // pressed while the first answer is on its way: sent together
    await settle();
    expect(t.moves).toEqual([
      [-16, 0],
      [0, -128],
    ]);
    expect(t.place).toEqual({ X: 1140, Y: 692 });
    t.key("Enter");
    expect(b.getAttribute("aria-pressed")).toBe("false");
    t.key("ArrowLeft");
    await settle();
    expect(t.moves).toHaveLength(2);
    expect(document.activeElement).toBe(b);
  });

  it("Escape puts the pet back where the move began, even from the screen's edge", async () => {
    const t = desktop();
    await settle();
    t.button()!.click();
    for (let i = 0; i < 5; i++) t.key("ArrowRight", true); // stops at the right margin
    await settle();
    expect(t.place.X).toBe(1188);
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    let reachedWindow = false;
    const seen = () => (reachedWindow = true);
    window.addEventListener("keydown", seen);
    t.button()!.dispatchEvent(escape);
    window.removeEventListener("keydown", seen);
    await settle();
    expect(reachedWindow).toBe(false); // nothing else closes on this Escape
    expect(t.place).toEqual({ X: 1156, Y: 820 });
    expect(t.button()!.getAttribute("aria-pressed")).toBe("false");
  });

  it("leaving the button ends the move; a hidden pet cannot be moved; inline there is nothing to move", async () => {
    const t = desktop();
    await settle();
    t.button()!.focus();
    t.button()!.click();
    t.button()!.blur();
    expect(t.button()!.getAttribute("aria-pressed")).toBe("false");

    const hidden = desktop({ visible: false });
    await settle();
    expect(hidden.button()!.disabled).toBe(true);
    const full = desktop({ visible: true, fullscreen: true });
    await settle();
    expect(full.button()!.disabled).toBe(true);
    const inline = desktop({ visible: true }, "inline");
    await settle();
    expect(inline.button()).toBeNull();
  });
});
