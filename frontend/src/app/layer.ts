import { onCleanup } from "solid-js";
import { modalOpened } from "./modal";

// Every dialog, menu and popover opens as a layer: it takes the keyboard when it opens,
// Escape closes the topmost one, Tab stays inside a modal one, and on closing the focus
// goes back where it was (or, when that is gone, to the page's home). While any layer is
// open the native views drawn over the page hide, so nothing opens underneath them.

export interface LayerOptions {
  close: () => void;
  // Dialogs: Tab stays inside. Menus and popovers close on a press outside them instead.
  modal?: boolean;
  // What else counts as inside for a press (the toggle that opened it).
  inside?: (target: Node) => boolean;
  // The element that takes the focus; the first focusable one otherwise.
  initial?: string;
}

interface Layer extends LayerOptions {
  el: HTMLElement;
  opener: Element | null;
  // The part of the page the opener belongs to: it takes the focus when the opener is gone.
  scope: Element | null;
}

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const stack: Layer[] = [];

// What the keyboard can reach in a container, in tab order as laid out (hidden parts left out).
export function focusables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest("[hidden], [inert]") && shown(el));
}

function shown(el: HTMLElement): boolean {
  // jsdom lays nothing out; a real page gives every visible element a box.
  if (typeof el.getClientRects !== "function" || navigator.userAgent.includes("jsdom")) return true;
  return el.getClientRects().length > 0;
}

// Whether the keyboard can reach `el` by Tab: a resting place such as the main area is not one.
export function isControl(el: Element): boolean {
  return el.matches(FOCUSABLE);
}

function usable(el: Element | null): el is HTMLElement {
  return !!el && el instanceof HTMLElement && el !== document.body && el.isConnected && !(el as HTMLButtonElement).disabled && !el.closest("[hidden], [inert]") && shown(el);
}

// The page's resting place for the keyboard: the composer on the chat page, the main area elsewhere.
export function focusHome(): void {
  const composer = document.querySelector<HTMLElement>("textarea.composer__input");
  if (usable(composer)) return composer.focus();
  const main = document.querySelector<HTMLElement>("main.stage");
  if (main) main.focus({ preventScroll: true });
}

// Puts the focus on the first usable of these, or home.
export function focusFirst(...candidates: (Element | null | undefined)[]): void {
  for (const c of candidates) if (usable(c ?? null)) return (c as HTMLElement).focus();
  focusHome();
}

function lost(): boolean {
  const a = document.activeElement;
  return !a || a === document.body || a === document.documentElement;
}

function onKey(e: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top || e.defaultPrevented) return;
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopImmediatePropagation();
    top.close();
    return;
  }
  // Shift+Tab arrives as ISO_Left_Tab from X, which the web view does not name "Tab".
  const tab = e.key === "Tab" || e.keyCode === 9;
  if (!tab || !top.modal) return;
  const items = focusables(top.el);
  if (!items.length) {
    e.preventDefault();
    top.el.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const at = document.activeElement;
  if (!top.el.contains(at)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  } else if (e.shiftKey && at === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && at === last) {
    e.preventDefault();
    first.focus();
  }
}

function onPointer(e: PointerEvent): void {
  const target = e.target as Node;
  // The topmost layers the press is outside of close, down to the one it is in.
  for (let i = stack.length - 1; i >= 0; i--) {
    const l = stack[i];
    if (l.el.contains(target) || l.inside?.(target)) return;
    if (l.modal) return;
    l.close();
  }
}

function listen(on: boolean): void {
  const method = on ? "addEventListener" : "removeEventListener";
  // On the document: after the layer's own fields, before the page's window-wide keys (a
  // panel's Escape), which then find the key taken.
  document[method]("keydown", onKey as EventListener);
  window[method]("pointerdown", onPointer as EventListener, true);
}

// Opens `el` as a layer; the returned function ends it (the layer's owner calls it once
// the layer is gone from the page).
export function openLayer(el: HTMLElement, options: LayerOptions): () => void {
  const opener = document.activeElement;
  const layer: Layer = { ...options, el, opener, scope: opener?.closest?.("[data-focus-scope]") ?? null };
  if (!stack.length) listen(true);
  stack.push(layer);
  const uncover = modalOpened();
  if (!el.hasAttribute("tabindex")) el.tabIndex = -1;
  const take = (tries: number) => {
    if (!stack.includes(layer)) return;
    if (!el.isConnected) {
      if (tries < 10) requestAnimationFrame(() => take(tries + 1));
      return;
    }
    if (el.contains(document.activeElement)) return;
    const wanted = options.initial ? el.querySelector<HTMLElement>(options.initial) : null;
    (usable(wanted) ? wanted : (focusables(el)[0] ?? el)).focus();
  };
  queueMicrotask(() => take(0));
  let open = true;
  return () => {
    if (!open) return;
    open = false;
    uncover();
    const i = stack.indexOf(layer);
    if (i >= 0) stack.splice(i, 1);
    if (!stack.length) listen(false);
    // Given back only when the layer had it: a click elsewhere keeps what it focused.
    const had = lost() || el.contains(document.activeElement);
    if (!had) return;
    if (usable(opener) && !el.contains(opener)) return opener.focus();
    const below = stack[stack.length - 1]?.el;
    const scope = layer.scope?.isConnected ? layer.scope : null;
    focusFirst(below && focusables(below)[0], scope && focusables(scope).find((f) => !el.contains(f)));
  };
}

// For JSX that exists only while open: `ref={(el) => layer(el, { close })}`.
export function layer(el: HTMLElement, options: LayerOptions): void {
  onCleanup(openLayer(el, options));
}

// Closes the menus and popovers (not dialogs): the user went to another page.
export function closePopovers(): void {
  for (const l of [...stack].reverse()) if (!l.modal) l.close();
}

// Keeps the keyboard on the page when what had it goes away (a row re-rendered, a button
// removed or disabled by its own action): the nearest part of the page that is still
// there takes it, or home. A press on the page's background is left alone.
export function keepFocus(root: HTMLElement = document.body): () => void {
  let last: HTMLElement | null = null;
  let trail: HTMLElement[] = [];
  const onIn = (e: FocusEvent) => {
    const t = e.target;
    if (!(t instanceof HTMLElement)) return;
    last = t;
    trail = [];
    for (let p = t.parentElement; p && p !== root; p = p.parentElement) if (p.hasAttribute("data-focus-scope")) trail.push(p);
  };
  let pending = false;
  const check = () => {
    pending = false;
    if (!last) return;
    const gone = !last.isConnected || (last as HTMLButtonElement).disabled;
    if (!gone || !(lost() || document.activeElement === last)) return;
    const scope = trail.find((s) => s.isConnected);
    const inScope = scope ? focusables(scope).filter((el) => el !== last) : [];
    // An open layer keeps the keyboard: what it re-rendered gives way to what it holds now.
    const top = stack[stack.length - 1]?.el;
    const inLayer = top?.isConnected ? [...focusables(top).filter((el) => el !== last), top] : [];
    focusFirst(inScope[0], ...inLayer);
  };
  const observer = new MutationObserver(() => {
    if (!pending) {
      pending = true;
      queueMicrotask(check);
    }
  });
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "hidden"] });
  root.addEventListener("focusin", onIn);
  return () => {
    observer.disconnect();
    root.removeEventListener("focusin", onIn);
  };
}

// Arrow keys, Home and End move through a menu's or list's items.
export function moveInList(e: KeyboardEvent, list: HTMLElement): void {
  const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
  if (!step && e.key !== "Home" && e.key !== "End") return;
  if ((e.target as Element | null)?.closest?.("input, textarea, select")) return;
  const items = focusables(list);
  if (!items.length) return;
  e.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = e.key === "Home" ? 0 : e.key === "End" ? items.length - 1 : (at + step + items.length) % items.length;
  items[at < 0 && step < 0 ? items.length - 1 : next].focus();
}
