// Keeps the stage's room for the panels that sit over it: "--preview-panel-reserve" for
// the open preview panel and "--terminal-reserve" for the terminal drawer, which is
// capped so the docked composer above it stays usable.

export interface StageMeasure {
  previewOpen: boolean;
  previewMaximized: boolean;
  previewWidth: number;
  terminalOpen: boolean;
  composerDocked: boolean;
  mainHeight: number; // the stage below its top bar
  composerHeight: number;
  drawerHeight: number; // as laid out, before the cap
}

export interface StageSizes {
  previewReserve: number;
  drawerCap: number | null; // null: no cap
  terminalReserve: number;
}

export function stageSizes(m: StageMeasure): StageSizes {
  const previewReserve = m.previewOpen && !m.previewMaximized ? Math.max(0, Math.round(m.previewWidth)) : 0;
  if (!m.terminalOpen || !m.composerDocked || m.previewMaximized) return { previewReserve, drawerCap: null, terminalReserve: 0 };
  const drawerCap = Math.max(0, Math.floor(m.mainHeight - m.composerHeight - 48));
  return { previewReserve, drawerCap, terminalReserve: Math.min(m.drawerHeight, drawerCap) + 24 };
}

export interface StageSizingOptions {
  stage: HTMLElement;
  drawer: HTMLElement;
  terminalOpen: () => boolean;
  previewMaximized: () => boolean;
  // The layout's drawer height; the element's own may already be capped.
  drawerHeight: () => number;
}

const height = (el: Element | null) => (el ? el.getBoundingClientRect().height : 0);

// Watches the stage, its parts and the panels beside it; recomputes once per frame.
export function observeStageSizing(o: StageSizingOptions): { update: () => void; stop: () => void } {
  let frame = 0;
  const apply = () => {
    frame = 0;
    const topbar = o.stage.querySelector(":scope > .stage-topbar");
    const composer = o.stage.querySelector(".composer");
    const preview = o.stage.parentElement?.querySelector(":scope > .preview-panel") ?? null;
    const sizes = stageSizes({
      previewOpen: !!preview,
      previewMaximized: o.previewMaximized(),
      previewWidth: preview ? preview.getBoundingClientRect().width : 0,
      terminalOpen: o.terminalOpen(),
      composerDocked: !!composer,
      mainHeight: height(o.stage) - height(topbar),
      composerHeight: height(composer),
      drawerHeight: o.drawerHeight(),
    });
    o.stage.style.setProperty("--preview-panel-reserve", `${sizes.previewReserve}px`);
    o.stage.style.setProperty("--terminal-reserve", `${sizes.terminalReserve}px`);
    o.drawer.style.maxHeight = sizes.drawerCap === null ? "" : `${sizes.drawerCap}px`;
  };
  const update = () => {
    if (!frame) frame = requestAnimationFrame(apply);
  };
  const watched = () =>
    [o.stage, o.drawer, o.stage.querySelector(".composer"), o.stage.parentElement?.querySelector(":scope > .preview-panel")].filter(
      (el): el is Element => !!el,
    );
  const sizeObserver = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
  const observeSizes = () => {
    if (!sizeObserver) return;
    sizeObserver.disconnect();
    for (const el of watched()) sizeObserver.observe(el);
  };
  // Panels and the composer come and go with pages and layouts. Only child lists are
  // watched, and not the drawer's: the emulator changes its own nodes all the time.
  const childObserver = new MutationObserver(() => {
    observeChildren();
    observeSizes();
    update();
  });
  const observeChildren = () => {
    childObserver.disconnect();
    childObserver.observe(o.stage, { childList: true });
    if (o.stage.parentElement) childObserver.observe(o.stage.parentElement, { childList: true });
    for (const child of Array.from(o.stage.children)) if (child !== o.drawer) childObserver.observe(child, { childList: true });
  };
  observeChildren();
  observeSizes();
  update();
  return {
    update,
    stop: () => {
      if (frame) cancelAnimationFrame(frame);
      sizeObserver?.disconnect();
      childObserver.disconnect();
    },
  };
}
