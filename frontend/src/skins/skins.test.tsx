import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyEffects, applySkin, skinRules, tokenProperty, validTokenValue } from "./apply";
import { resolveAppliedSkin, skinMeta, type SkinSummary } from "./state";
import { createSkinStore } from "./state";
import { SkinSection } from "./SkinSection";
import { fakeClient } from "../bridge/fakeClient";

afterEach(() => {
  applySkin(null);
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const summary = (over: Partial<SkinSummary>): SkinSummary => ({
  id: "acme.ocean",
  name: "Ocean",
  version: "1.0.0",
  author: "",
  description: "",
  hasDark: true,
  broken: false,
  builtin: false,
  previewUrl: "",
  wallpapers: null,
  tokens: { light: { canvas: "#010203" }, dark: null },
  ...over,
});

describe("skin rules", () => {
  it.each([
    ["surfaceSecondary", "--tw-surface-secondary"],
    ["overlay1", "--tw-overlay-1"],
    ["brandHover", "--tw-brand-hover"],
    ["text4", "--tw-text-4"],
  ])("property of %s", (t, want) => expect(tokenProperty(t)).toBe(want));

  it.each([
    [" #abc ", "#abc"],
    ["rgb(1 2 3 / 50%)", "rgb(1 2 3 / 50%)"],
    ["rgb(+1,2,3)", null],
    ["hsl(1deg, 2%, 3%)", null],
    ["var(--x)", null],
    ["red", null],
  ])("colour %j", (v, want) => expect(validTokenValue(v)).toBe(want));

  it("writes tokens per appearance and leaves out what is not allowed", () => {
    const css = skinRules({
      id: "acme.ocean",
      tokens: { light: { canvas: "#fff", bogus: "#000", text: "blue" }, dark: { text: "url(x)" } },
    });
    expect(css).toContain('html[data-theme-skin="acme.ocean"][data-theme="light"] {\n  --tw-canvas: #fff;\n}');
    expect(css).not.toContain("bogus");
    expect(css).not.toContain('[data-theme="dark"]'); // a block without variables is not written
  });

  it("places wallpapers per region, chrome's veil first", () => {
    const css = skinRules({
      id: "acme.ocean",
      tokens: { light: {} },
      wallpapers: {
        canvas: { light: ' /a "b".png\'', dark: "d(1).png", fit: "contain", anchor: "middle", scrim: "#0008" },
        chrome: { dark: "c.png" },
      },
    });
    expect(css).toContain('--kyn-wallpaper: url("/ab.png")');
    expect(css).toContain('background-image: linear-gradient(#0008, #0008), url("/ab.png")');
    expect(css).toContain("background-size: contain;");
    expect(css).toContain("background-position: center;");
    expect(css).toContain('html[data-theme-skin="acme.ocean"][data-theme="dark"] .chat-canvas {');
    expect(css).toContain('url("d1.png")');
    const veil = css.indexOf("color-mix(in srgb, var(--tw-surface) 45%, transparent)");
    const clear = css.indexOf(":is(.sidebar-panel, .titlebar, .stage-topbar, .settings-shell, .settings-sidebar) { background: transparent; }");
    const frame = css.indexOf(" .window-frame {");
    expect(clear).toBeGreaterThan(-1);
    expect(veil).toBeGreaterThan(clear);
    expect(frame).toBeGreaterThan(veil);
    expect(css.indexOf(".chat-canvas {")).toBeLessThan(clear); // canvas comes first
  });
});

describe("effects", () => {
  const host = (cls: string) => {
    const el = document.createElement("div");
    el.className = cls;
    el.append(document.createElement("p"));
    document.body.append(el);
    return el;
  };

  it("builds each effect's layer once and follows changes", () => {
    const canvas = host("chat-canvas");
    const frame = host("window-frame");
    const skin = { id: "acme.fx", tokens: { light: {} }, wallpapers: { canvas: { effect: "drift" }, chrome: { effect: "spotlight" } } };
    expect(applySkin(skin)).toBe(true);
    const layer = canvas.firstElementChild as HTMLElement;
    expect(layer.className).toBe("kyn-anim kyn-anim--drift");
    expect(layer.dataset.skin).toBe("acme.fx");
    const blobs = [...layer.children] as HTMLElement[];
    expect(blobs.map((b) => [b.style.left, b.style.top, b.style.width, b.style.getPropertyValue("--blob-period"), b.style.animationDelay])).toEqual([
      ["8%", "12%", "62%", "26s", "0s"],
      ["58%", "48%", "52%", "34s", "-8s"],
      ["30%", "58%", "44%", "22s", "-14s"],
      ["66%", "6%", "36%", "30s", "-20s"],
    ]);
    expect(frame.querySelectorAll(".kyn-anim__star")).toHaveLength(26);
    for (const s of frame.querySelectorAll<HTMLElement>(".kyn-anim__star")) {
      const size = parseFloat(s.style.width);
      expect(size).toBeGreaterThanOrEqual(1);
      expect(size).toBeLessThanOrEqual(2.6);
      expect(s.style.left).toMatch(/^\d+(\.\d{1,2})?%$/);
    }
    applyEffects(skin);
    expect(canvas.firstElementChild).toBe(layer); // nothing changed, nothing rebuilt

    applySkin({ ...skin, wallpapers: { canvas: { effect: "grid" } } });
    expect(canvas.querySelectorAll(".kyn-anim")).toHaveLength(1);
    expect(canvas.firstElementChild!.className).toBe("kyn-anim kyn-anim--grid");
    expect(canvas.querySelectorAll(".kyn-anim__beam")).toHaveLength(2);
    expect(frame.querySelector(".kyn-anim")).toBeNull();
    expect(frame.classList.contains("kyn-anim-host")).toBe(false);
  });

  it("puts effects back after a re-render and stops watching when the skin goes", async () => {
    vi.useFakeTimers();
    const spy = vi.spyOn(window, "setInterval");
    const canvas = host("chat-canvas");
    applySkin({ id: "acme.fx", tokens: { light: {} }, wallpapers: { canvas: { effect: "grid" } } });
    expect(spy).toHaveBeenCalledWith(expect.any(Function), 3000);
    canvas.querySelector(".kyn-anim")!.remove();
    await Promise.resolve(); // the mutation watch runs
    expect(canvas.querySelector(".kyn-anim")).not.toBeNull();
    applySkin(null);
    canvas.innerHTML = "";
    vi.advanceTimersByTime(6000);
    await Promise.resolve();
    expect(canvas.querySelector(".kyn-anim")).toBeNull();
    expect(document.getElementById("kyn-theme-skin")).toBeNull();
  });
});

describe("which skin applies", () => {
  const saved = { id: "acme.saved", tokens: { light: {} } };
  it.each([
    ["no pick", "", [summary({})], saved, null],
    ["listed pick previews", "acme.ocean", [summary({})], saved, "acme.ocean"],
    ["broken pick falls back to nothing", "acme.ocean", [summary({ broken: true })], saved, null],
    ["saved skin when it is the pick", "acme.saved", [], saved, "acme.saved"],
    ["saved skin of another id", "acme.other", [], saved, null],
  ])("%s", (_n, pick, list, s, want) => expect(resolveAppliedSkin(pick, list, s)?.id ?? null).toBe(want));

  it.each([
    [{ builtin: true }, "内置 · 1.0.0"],
    [{ author: "Acme", hasDark: false }, "Acme · 1.0.0 · 仅浅色"],
    [{ broken: true, version: "" }, " · 已损坏"],
  ])("meta %j", (over, want) => expect(skinMeta(summary(over))).toBe(want));
});

describe("skin section", () => {
  const mount = (client: Record<string, (...a: any[]) => Promise<any>>, pick = "", desktop = true) => {
    const el = document.createElement("div");
    document.body.append(el);
    const picks: string[] = [];
    let removedPicked = 0;
    const store = createSkinStore(fakeClient(client));
    render(
      () => (
        <SkinSection
          client={fakeClient(client)}
          store={store}
          desktop={desktop}
          language="zh"
          pick={pick}
          onPick={(id) => picks.push(id)}
          onPickedRemoved={() => removedPicked++}
        />
      ),
      el,
    );
    return { el, picks, removed: () => removedPicked };
  };
  const flush = () => new Promise((r) => setTimeout(r, 0));
  const list = {
    skins: [
      summary({ id: "kyn.nord", name: "Nord", builtin: true }),
      summary({ id: "acme.bad", name: "", broken: true, version: "" }),
      summary({}),
    ],
    appliedSkinId: "",
  };

  it("shows the gallery, picks, and removes the picked skin", async () => {
    const client = {
      themeSkinList: vi.fn(async () => list),
      themeSkinRemove: vi.fn(async () => ({ skins: [], appliedSkinId: "" })),
    };
    const { el, picks, removed } = mount(client, "acme.ocean");
    await flush();
    const cards = [...el.querySelectorAll<HTMLElement>(".skin-card")];
    expect(cards.map((c) => c.querySelector(".skin-card__name")!.textContent)).toEqual(["默认", "Nord", "acme.bad", "Ocean"]);
    expect(cards[1].querySelector(".skin-card__meta")!.textContent).toBe("内置 · 1.0.0");
    expect(cards[1].querySelector(".skin-card__remove")).toBeNull();
    expect(cards[2].querySelector<HTMLButtonElement>(".skin-card__choose")!.disabled).toBe(true);
    expect(cards[3].classList.contains("skin-card--active")).toBe(true);
    cards[1].querySelector<HTMLButtonElement>(".skin-card__choose")!.click();
    cards[0].querySelector<HTMLButtonElement>(".skin-card__choose")!.click();
    expect(picks).toEqual(["kyn.nord", ""]);
    cards[3].querySelector<HTMLButtonElement>("[aria-label='删除皮肤 Ocean']")!.click();
    await flush();
    expect(client.themeSkinRemove).toHaveBeenCalledWith("acme.ocean");
    expect(removed()).toBe(1);
    expect(el.querySelectorAll(".skin-card")).toHaveLength(1);
  });

  it("offers a retry when the list fails, and ignores a cancelled chooser", async () => {
    let fail = true;
    const client = {
      themeSkinList: vi.fn(async () => {
        if (fail) throw new Error("boom");
        return list;
      }),
      themeSkinImportFromDialog: vi.fn(async (kind: string) => {
        throw new Error(kind === "folder" ? "dialog cancelled by user" : "皮肤包缺少 theme.json 清单");
      }),
    };
    const { el } = mount(client);
    await flush();
    expect(el.textContent).toContain("皮肤列表加载失败，请重试。");
    fail = false;
    el.querySelector<HTMLButtonElement>(".skin-failed button")!.click();
    await flush();
    expect(el.querySelectorAll(".skin-card")).toHaveLength(4);

    el.querySelector<HTMLButtonElement>(".skin-import__button")!.click();
    const items = el.querySelectorAll<HTMLButtonElement>(".skin-import__menu button");
    expect([...items].map((b) => b.textContent)).toEqual(["选择压缩包（.kyn-theme / .zip）", "选择皮肤文件夹"]);
    items[1].click();
    await flush();
    expect(client.themeSkinImportFromDialog).toHaveBeenCalledWith("folder");
    expect(el.querySelector(".skin-error")).toBeNull();
    el.querySelector<HTMLButtonElement>(".skin-import__button")!.click();
    el.querySelectorAll<HTMLButtonElement>(".skin-import__menu button")[0].click();
    await flush();
    expect(el.querySelector(".skin-error")!.textContent).toBe("皮肤包缺少 theme.json 清单");
  });

  it("lists a repository's skins and imports the chosen one", async () => {
    const client = {
      themeSkinList: vi.fn(async () => list),
      githubThemeSkinsDefaultRepo: vi.fn(async () => "acme/skins"),
      listGitHubThemeSkins: vi.fn(async () => [
        { id: "acme.sea", name: "Sea", version: "1.2.0", description: "blue", hasDark: true },
      ]),
      importThemeSkinFromGitHub: vi.fn(async () => ({ skins: [], appliedSkinId: "" })),
    };
    const { el } = mount(client);
    await flush();
    [...el.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "从 GitHub 导入")!.click();
    await flush();
    const dialog = el.querySelector(".skin-dialog")!;
    expect(dialog.querySelector<HTMLInputElement>(".skin-dialog__repo")!.value).toBe("acme/skins");
    const importBtn = () => [...dialog.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "导入")!;
    expect(importBtn().disabled).toBe(true);
    [...dialog.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "拉取列表")!.click();
    await flush();
    expect(dialog.querySelector(".skin-dialog__sub")!.textContent).toBe("acme.sea · 1.2.0 · 含深色");
    dialog.querySelector<HTMLInputElement>("input[type=radio]")!.click();
    importBtn().click();
    await flush();
    expect(client.importThemeSkinFromGitHub).toHaveBeenCalledWith("acme/skins", "acme.sea");
    expect(el.querySelector(".skin-dialog")).toBeNull();
    expect(client.themeSkinList).toHaveBeenCalledTimes(2);
  });

  it("reads a chosen file as base64 without the desktop runtime", async () => {
    const client = {
      themeSkinList: vi.fn(async () => list),
      themeSkinImport: vi.fn(async () => list),
    };
    const { el } = mount(client, "", false);
    await flush();
    const input = el.querySelector<HTMLInputElement>("#theme-skin-file-input")!;
    expect(input.accept).toBe(".kyn-theme,.zip,application/zip");
    const file = new File(["PK\u0003\u0004"], "x.kyn-theme", { type: "application/zip" });
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    input.dispatchEvent(new Event("change"));
    // FileReader finishes on its own time.
    await vi.waitFor(() => expect(client.themeSkinImport).toHaveBeenCalledWith("x.kyn-theme", btoa("PK\u0003\u0004")), {
      timeout: 10_000,
    });
  });
});
