import { createEffect, onCleanup } from "solid-js";

const announce = (count: number) => window.dispatchEvent(new CustomEvent("kyn:native-host-cover", { detail: { count } }));
const covering = () => Number(document.documentElement.dataset.kynModal ?? 0);

// Dialogs raise this while open; native views drawn over the page hide meanwhile.
export function modalOpened(): () => void {
  const root = document.documentElement;
  const bump = (by: number) => {
    const n = Math.max(0, Number(root.dataset.kynModal ?? 0) + by);
    if (n === 0) delete root.dataset.kynModal;
    else root.dataset.kynModal = String(n);
    announce(n);
  };
  bump(1);
  let open = true;
  return () => {
    if (open) bump(-1);
    open = false;
  };
}

// For a dialog that a component shows and hides: counted while `open` holds.
export function modalWhile(open: () => unknown): void {
  createEffect(() => {
    if (open()) onCleanup(modalOpened());
  });
}

// An indicator that floats over the page and stays (a recording's pill): the native views
// give up the part of their place it takes, measured again whenever it moves or resizes.
export function floating(el: HTMLElement): void {
  el.dataset.floating = "";
  const moved = () => announce(covering());
  const observer = typeof ResizeObserver === "function" ? new ResizeObserver(moved) : null;
  observer?.observe(el);
  queueMicrotask(moved);
  onCleanup(() => {
    observer?.disconnect();
    delete el.dataset.floating;
    queueMicrotask(moved);
  });
}
