import { createEffect, onCleanup } from "solid-js";

// Dialogs raise this while open; native views drawn over the page hide meanwhile.
export function modalOpened(): () => void {
  const root = document.documentElement;
  const bump = (by: number) => {
    const n = Math.max(0, Number(root.dataset.kynModal ?? 0) + by);
    if (n === 0) delete root.dataset.kynModal;
    else root.dataset.kynModal = String(n);
    window.dispatchEvent(new CustomEvent("kyn:native-host-cover", { detail: { count: n } }));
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
