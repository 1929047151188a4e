// The window's frame, drawn while the main surface's module loads and compiles (a
// few hundred milliseconds in the engine at start), so the window is never blank
// for that long. Only what the app's first render draws the same way is here: the
// brand, the panels' places from the stored layout, the theme the page starts in.
// Page names wait for the app, which knows the language.
import { LayoutStore } from "../layout/layouts";
import { applyTheme } from "../theme/scheme";

export const BRAND_NAME = "KYN Agent";

function part(tag: string, className: string): HTMLElement {
  const el = document.createElement(tag);
  el.className = className;
  return el;
}

export function showBootShell(root: HTMLElement, storage?: Storage): void {
  const layout = new LayoutStore({ storage }).preferences();
  // The app applies the user's choice once its state arrives; until then it too follows the system.
  applyTheme(document.documentElement, "system", !!window.matchMedia?.("(prefers-color-scheme: dark)").matches);
  const frame = part("div", "desktop-shell window-frame");
  frame.setAttribute("aria-busy", "true");
  frame.setAttribute("inert", "");
  const bar = part("header", "titlebar");
  const left = part("div", "titlebar__left");
  const name = part("span", "titlebar__name");
  name.textContent = BRAND_NAME;
  left.append(name);
  bar.append(left);
  const bench = part("div", "workbench");
  if (!layout.sidebarHidden)
    bench.append(part("nav", layout.sidebarCollapsed ? "sidebar-panel sidebar-panel--collapsed" : "sidebar-panel"));
  bench.append(part("main", "stage"));
  frame.append(bar, bench);
  root.replaceChildren(frame);
  performance.mark?.("kyn:boot-frame");
}
