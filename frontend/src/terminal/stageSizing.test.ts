import { afterEach, describe, expect, it, vi } from "vitest";
import { observeStageSizing, type StageMeasure, stageSizes } from "./stageSizing";

const base: StageMeasure = {
  previewOpen: false,
  previewMaximized: false,
  previewWidth: 448,
  terminalOpen: true,
  composerDocked: true,
  mainHeight: 700,
  composerHeight: 120,
  drawerHeight: 320,
};

describe("stage sizes", () => {
  it.each([
    ["drawer open beside the composer", {}, { previewReserve: 0, drawerCap: 532, terminalReserve: 344 }],
    ["drawer taller than the room left", { mainHeight: 400 }, { previewReserve: 0, drawerCap: 232, terminalReserve: 256 }],
    ["drawer closed", { terminalOpen: false }, { previewReserve: 0, drawerCap: null, terminalReserve: 0 }],
    ["no docked composer", { composerDocked: false }, { previewReserve: 0, drawerCap: null, terminalReserve: 0 }],
    ["preview open", { previewOpen: true }, { previewReserve: 448, drawerCap: 532, terminalReserve: 344 }],
    ["preview maximised", { previewOpen: true, previewMaximized: true }, { previewReserve: 0, drawerCap: null, terminalReserve: 0 }],
  ] as const)("%s", (_, change, want) => {
    expect(stageSizes({ ...base, ...change })).toEqual(want);
  });
});

describe("stage sizing observer", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    vi.unstubAllGlobals();
  });

  it("writes the reserves and the cap on the next frame, and again when the composer comes", async () => {
    document.body.innerHTML = `<div class="workbench"><main class="stage"><div class="stage-topbar"></div><section class="chat-page"></section><section class="terminal-drawer"></section></main></div>`;
    const stage = document.querySelector<HTMLElement>(".stage")!;
    const drawer = document.querySelector<HTMLElement>(".terminal-drawer")!;
    const heights = new Map<string, number>([
      ["stage", 760],
      ["stage-topbar", 60],
      ["composer", 120],
    ]);
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const h = heights.get(this.className) ?? 0;
      return { height: h, width: this.className === "preview-panel" ? 300 : 0 } as DOMRect;
    });
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
    const sizing = observeStageSizing({ stage, drawer, terminalOpen: () => true, previewMaximized: () => false, drawerHeight: () => 320 });
    await frame();
    await frame();
    expect(stage.style.getPropertyValue("--terminal-reserve")).toBe("0px"); // no composer yet
    expect(drawer.style.maxHeight).toBe("");

    const composer = document.createElement("form");
    composer.className = "composer";
    stage.querySelector(".chat-page")!.append(composer);
    const preview = document.createElement("aside");
    preview.className = "preview-panel";
    document.querySelector(".workbench")!.append(preview);
    await vi.waitFor(() => expect(stage.style.getPropertyValue("--terminal-reserve")).toBe("344px"));
    expect(drawer.style.maxHeight).toBe("532px");
    expect(stage.style.getPropertyValue("--preview-panel-reserve")).toBe("300px");
    sizing.stop();
  });
});
