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
