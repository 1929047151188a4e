import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { install, type Language } from "../../i18n/translate";
import type { SettingsContext } from "../settings/sections";
import { BrowserSettingsSection } from "./BrowserSettingsSection";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

const PROFILES = [{ name: "default", dir: "/home/u/.kyn/browser/profiles/default" }];

function mount(client: Record<string, (...a: any[]) => Promise<any>>, language: Language = "zh") {
  const el = document.createElement("div");
  document.body.append(el);
  const ctx = { client, desktop: false, language } as unknown as SettingsContext;
  const dispose = render(() => <BrowserSettingsSection ctx={ctx} />, el);
  const page = install(el, language);
  cleanups.push(() => {
    page.stop();
    dispose();
    el.remove();
  });
  return Object.assign(el, { page });
}

const names = (el: Element) => [...el.querySelectorAll(".browser-profiles li strong")].map((s) => s.textContent);
const alertText = (el: Element) => el.querySelector('[role="alert"]')?.textContent?.trim() ?? "";

describe("the browser settings' profile list", () => {
  it("says it is reading until the first answer comes", async () => {
    let answer!: (v: unknown) => void;
    const el = mount({ browserProfiles: () => new Promise((r) => (answer = r)) });
    await flush();
    expect(el.querySelector('[aria-busy="true"]')?.textContent?.trim()).toBe("正在读取浏览器配置…");
    answer(PROFILES);
    await flush();
    expect(el.querySelector('[aria-busy="true"]')).toBeNull();
    expect(names(el)).toEqual(["default"]);
    expect(el.querySelector(".browser-profiles__mode")?.textContent).toBe("无头 · 内置视口");
  });

  it.each([
    ["zh", "无法读取浏览器配置，请重试。重试"],
    ["en", "Could not read the browser profiles. Try again.Retry"],
  ] as const)("a failed read says so in %s and a retry reads again", async (language, said) => {
    const browserProfiles = vi.fn().mockRejectedValueOnce(new Error("jsonrpc error -32000: core busy")).mockResolvedValue(PROFILES);
    const el = mount({ browserProfiles }, language);
    await flush();
    // The page's translator rewrites what was added once it runs.
    expect(el.page.foreignTexts()).toEqual([]);
    expect(alertText(el)).toBe(said);
    expect(el.querySelector('[aria-busy="true"]')).toBeNull();
    expect(el.textContent).not.toContain("jsonrpc");

    const retry = el.querySelector('[role="alert"] button') as HTMLButtonElement;
    retry.focus();
    retry.click();
    await flush();
    expect(browserProfiles).toHaveBeenCalledTimes(2);
    expect(el.querySelector('[role="alert"]')).toBeNull();
    expect(names(el)).toEqual(["default"]);
    // The button went with the alert; the focus did not fall to the page.
    expect(document.activeElement).toBe(el.querySelector(".browser-profiles"));
  });

  it.each([
    ["zh", "无法读取浏览器配置，请重试。重试", "已保存 profile「work」"],
    ["en", "Could not read the browser profiles. Try again.Retry", "Saved profile “work”"],
  ] as const)("keeps the list it showed when a later read fails (%s)", async (language, said, saved) => {
    const browserProfiles = vi.fn().mockResolvedValueOnce(PROFILES).mockRejectedValue(new Error("timeout"));
    const browserProfileUpsert = vi.fn(async () => ({ profiles: PROFILES }));
    const el = mount({ browserProfiles, browserProfileUpsert }, language);
    await flush();
    expect(names(el)).toEqual(["default"]);

    const input = el.querySelector(".browser-form .settings-input") as HTMLInputElement;
    input.value = "work";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    el.querySelector<HTMLFormElement>("form.browser-form")!.requestSubmit();
    await flush();
    expect(browserProfileUpsert).toHaveBeenCalledWith("work", true, "");
    expect(browserProfiles).toHaveBeenCalledTimes(2);
    expect(names(el)).toEqual(["default"]);
    el.page.interfaceTexts(); // lets the translator rewrite what was added
    expect(alertText(el)).toBe(said);
    expect(el.querySelector('form.browser-form ~ p[role="status"]')?.textContent?.trim()).toBe(saved);
  });

  it("shows the newest answer when an older read comes back last", async () => {
    const answers: Array<(v: unknown) => void> = [];
    const fails: Array<(e: unknown) => void> = [];
    const browserProfiles = vi.fn(() => new Promise((resolve, reject) => (answers.push(resolve), fails.push(reject))));
    const el = mount({ browserProfiles });
    await flush();
    fails[0](new Error("timeout"));
    await flush();
    (el.querySelector('[role="alert"] button') as HTMLButtonElement).click();
    (el.querySelector('[role="alert"] button') as HTMLButtonElement).click();
    answers[2](PROFILES);
    await flush();
    fails[1](new Error("late"));
    await flush();
    expect(el.querySelector('[role="alert"]')).toBeNull();
    expect(names(el)).toEqual(["default"]);
  });
});
