import { onCleanup, onMount } from "solid-js";

// Closes a popup on a pointer press outside it and on Escape.
export function dismissOnOutside(isOpen: () => boolean, inside: (target: Node) => boolean, close: () => void): void {
  onMount(() => {
    const onPointer = (e: PointerEvent) => isOpen() && !inside(e.target as Node) && close();
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("pointerdown", onPointer);
    window.addEventListener("keydown", onKey);
    onCleanup(() => {
      window.removeEventListener("pointerdown", onPointer);
      window.removeEventListener("keydown", onKey);
    });
  });
}
