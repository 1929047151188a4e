import { afterEach, describe, expect, it, vi } from "vitest";
import { BOOT_FAILURE_TITLE, describeFailure, showBootFailure } from "./failure";
import { showBootShell } from "./shell";
import { chooseSurface } from "./surface";

describe("surface choice", () => {
  it.each([
    ["", "main"],
    ["?pet=desktop", "pet"],
    ["?pet=desktop&surface=details", "pet"],
    ["?diag=network", "diagnostics"],
    ["?diag=other", "main"],
    ["?pet=other", "main"],
  ])("%s -> %s", (search, want) => expect(chooseSurface(search)).toBe(want));
});

describe("boot failure screen", () => {
  it("replaces the page with the error details", () => {
    const root = document.createElement("div");
    root.innerHTML = "<p>old</p>";
    const previous = root.firstChild;
    // A fixed stack: a real one names the checkout's folders, which the test must not depend on.
    const err = new Error("kaput");
    err.stack = "Error: kaput\n    at boot (main.tsx:10:3)";
    showBootFailure(root, BOOT_FAILURE_TITLE, err);
    expect(root.contains(previous)).toBe(false);
    expect(root.children).toHaveLength(1);
    expect(root.firstElementChild?.getAttribute("role")).toBe("alert");
    expect(root.querySelector("h1")?.textContent).toBe("KYN 启动失败");
    expect(root.querySelector("pre")?.textContent).toBe(err.stack);
    expect(root.textContent).toBe(`KYN 启动失败前端启动时捕获到了异常，具体信息如下。${err.stack}`);
  });

  const withStack = Object.assign(new Error("kaput"), { stack: "Error: kaput\n    at f (a.ts:1:1)" });
  const withoutStack = Object.assign(new Error("kaput"), { stack: "" });
  it.each([
    ["text", "just text", "just text"],
    ["object", { a: 1 }, '{\n  "a": 1\n}'],
    ["an error by its stack", withStack, "Error: kaput\n    at f (a.ts:1:1)"],
    ["an error without a stack by its message", withoutStack, "kaput"],
  ])("describes %s", (_l, value, want) => expect(describeFailure(value)).toBe(want));

  it("says so when there are no details", () => {
    const root = document.createElement("div");
    showBootFailure(root, "t", undefined);
    expect(root.querySelector("pre")?.textContent).toBe("没有可用的错误详情。");
  });
});

describe("boot frame", () => {
  const storage = (values: Record<string, string>): Storage => {
    const m = new Map(Object.entries(values));
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) } as Storage;
  };
  const systemDark = (dark: boolean) =>
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: dark && q.includes("dark"), media: q }) as MediaQueryList);
  afterEach(() => {
    vi.unstubAllGlobals();
    document.documentElement.removeAttribute("data-theme");
  });

  it.each([
    ["the side panel by default", {}, "sidebar-panel"],
    ["the collapsed rail", { "kyn:sidebar-collapsed": "true" }, "sidebar-panel sidebar-panel--collapsed"],
    ["no side panel when it is hidden", { "kyn:sidebar-hidden": "true" }, null],
  ])("draws the frame with %s, in place of what the root held", (_l, stored, panel) => {
    systemDark(false);
    const root = document.createElement("div");
    root.innerHTML = "<p>old</p>";
    showBootShell(root, storage(stored));
    expect(root.children).toHaveLength(1);
    const frame = root.firstElementChild as HTMLElement;
    expect(frame.className).toBe("desktop-shell window-frame");
    expect(frame.getAttribute("aria-busy")).toBe("true");
    expect(frame.hasAttribute("inert")).toBe(true);
    expect(frame.querySelector("header.titlebar .titlebar__name")?.textContent).toBe("KYN Agent");
    expect(frame.querySelector("nav")?.className ?? null).toBe(panel);
    expect(frame.querySelector(".workbench > main.stage")).not.toBeNull();
    // Only the brand: page names wait for the app, which knows the language.
    expect(frame.textContent).toBe("KYN Agent");
  });

  it.each([
    [true, "dark"],
    [false, "light"],
  ])("starts in the system's theme (dark: %s)", (dark, want) => {
    systemDark(dark);
    showBootShell(document.createElement("div"), storage({}));
    expect(document.documentElement.getAttribute("data-theme")).toBe(want);
  });
});
