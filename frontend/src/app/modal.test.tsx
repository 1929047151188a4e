import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { modalWhile } from "./modal";
import { SearchPalette } from "../pages/search/SearchPalette";
import { SkinSection } from "../skins/SkinSection";
import { createSkinStore } from "../skins/state";
import { fakeClient } from "../bridge/fakeClient";

// What the embedded browser reads before it draws its native view over the page.
const counted = () => document.documentElement.dataset.kynModal;
const flush = () => new Promise((r) => setTimeout(r, 0));

const mount = (view: () => any) => {
  const el = document.createElement("div");
  document.body.append(el);
  const dispose = render(view, el);
  return { el, dispose };
};

afterEach(() => {
  document.body.innerHTML = "";
  delete document.documentElement.dataset.kynModal;
});

describe("overlays hide the native browser while open", () => {
  it("the search palette", () => {
    const covers: number[] = [];
    const onCover = (e: Event) => covers.push((e as CustomEvent).detail.count);
    window.addEventListener("kyn:native-host-cover", onCover);
    const { dispose } = mount(() => (
      <SearchPalette
        client={{ globalSearch: vi.fn(async () => ({ hits: [] })) } as any}
        captures={() => []}
        entries={[]}
        onChooseHit={() => {}}
        onChooseEntry={() => {}}
        onClose={() => {}}
      />
    ));
    expect(counted()).toBe("1");
    dispose();
    expect(counted()).toBeUndefined();
    window.removeEventListener("kyn:native-host-cover", onCover);
    expect(covers).toEqual([1, 0]);
  });

  it("the skin repository dialog", async () => {
    const client = {
      themeSkinList: vi.fn(async () => ({ skins: [], appliedSkinId: "" })),
      githubThemeSkinsDefaultRepo: vi.fn(async () => "velmora/kyn-themes"),
    };
    const { el } = mount(() => (
      <SkinSection
        client={client as any}
        store={createSkinStore(fakeClient(client))}
        desktop
        language="zh"
        pick=""
        onPick={() => {}}
        onPickedRemoved={() => {}}
      />
    ));
    await flush();
    expect(counted()).toBeUndefined();
    [...el.querySelectorAll("button")].find((b) => b.textContent?.includes("从 GitHub 导入"))!.click();
    expect(el.querySelector(".skin-dialog")).not.toBeNull();
    expect(counted()).toBe("1");
    (el.querySelector(".skin-dialog-backdrop") as HTMLElement).click();
    expect(el.querySelector(".skin-dialog")).toBeNull();
    expect(counted()).toBeUndefined();
  });

  it("a dialog shown by a flag counts once however often the flag changes", () => {
    const [open, setOpen] = createSignal<unknown>(null);
    const { dispose } = mount(() => {
      modalWhile(open);
      return null;
    });
    expect(counted()).toBeUndefined();
    setOpen({ kind: "rename" });
    setOpen({ kind: "delete" });
    expect(counted()).toBe("1");
    setOpen(null);
    expect(counted()).toBeUndefined();
    setOpen(true);
    dispose();
    expect(counted()).toBeUndefined();
  });

  // Every view that draws a dialog takes part; a new one that forgets would be drawn under
  // the browser's native view.
  const SOURCES: Record<string, string> = import.meta.glob(["../**/*.tsx", "!../**/*.test.tsx"], {
    query: "?raw",
    import: "default",
    eager: true,
  });
  const dialogs = Object.entries(SOURCES).filter(([, src]) => /role="(alert)?dialog"/.test(src));
  it("finds the dialogs", () => expect(dialogs.length).toBeGreaterThan(10));
  it.each(dialogs.map(([file, src]) => [file, src]))("%s counts its dialog", (_file, src) => {
    expect(src).toMatch(/\b(modalOpened|modalWhile|layer|openLayer)\(/);
  });
});
