import { afterEach, describe, expect, it } from "vitest";
import { applySkin, applyTheme, resolveTheme, tokenProperty, validTokenValue } from "./theme";

afterEach(() => applySkin(null));

describe("theme", () => {
  it.each([
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["  LIGHT ", true, "light"],
    [42, true, "dark"],
    ["sepia", false, "light"],
  ])("%j with dark system=%s -> %s", (pref, dark, want) => expect(resolveTheme(pref, dark)).toBe(want));

  it("marks the element", () => {
    const el = document.createElement("html");
    expect(applyTheme(el, "system", true)).toBe("dark");
    expect(el.dataset.themePreference).toBe("system");
    expect(el.getAttribute("data-theme")).toBe("dark");
  });
});

describe("skin", () => {
  it.each([
    ["surfaceSecondary", "--tw-surface-secondary"],
    ["overlay1", "--tw-overlay-1"],
    ["brandHover", "--tw-brand-hover"],
  ])("property of %s", (t, want) => expect(tokenProperty(t)).toBe(want));

  it.each([
    ["#fff", "#fff"],
    [" rgba(1, 2, 3, 0.5) ", "rgba(1, 2, 3, 0.5)"],
    ["url(http://x/y.png)", null],
    ["#12345", null],
    ["rgb(" + "1,".repeat(32) + "1)", null],
  ])("token value %j", (v, want) => expect(validTokenValue(v)).toBe(want));

  it("writes accepted tokens and wallpapers, and removes everything for an invalid skin", () => {
    const canvas = document.createElement("div");
    canvas.className = "chat-canvas";
    document.body.append(canvas);
    const ok = applySkin({
      id: "ocean.blue",
      tokens: { light: { surfaceSecondary: "#fff", bogus: "#000", text: "url(x)" }, dark: { text: "#eee" } },
      wallpapers: { canvas: { light: 'a.png")', fit: "weird", anchor: "left top", effect: "drift" } },
    });
    expect(ok).toBe(true);
    const css = document.getElementById("kyn-theme-skin")!.textContent!;
    expect(css).toContain('html[data-theme-skin="ocean.blue"][data-theme="light"]');
    expect(css).toContain("--tw-surface-secondary: #fff;");
    expect(css).not.toContain("bogus");
    expect(css).not.toContain("url(x)");
    expect(css).toContain('url("a.png")');
    expect(css).toContain("background-size: cover");
    expect(css).toContain("background-position: left top");
    expect(canvas.firstElementChild!.classList.contains("kyn-anim")).toBe(true);
    expect(canvas.querySelectorAll(".kyn-anim__blob")).toHaveLength(4);
    expect(applySkin({ id: "X!", tokens: {} })).toBe(false);
    expect(document.getElementById("kyn-theme-skin")).toBeNull();
    expect(document.documentElement.hasAttribute("data-theme-skin")).toBe(false);
    expect(canvas.querySelector(".kyn-anim")).toBeNull();
    canvas.remove();
  });
});
