// Runs in a script world of its own, in the top frame of every app window only: the
// window messages (drag-to-move, page ready) can be posted from here alone, so a
// frame inside the page (a plugin view) cannot move the window or replay "ready".
(() => {
  if (location.protocol !== "wails:" || location.host !== "localhost") return;
  const post = (message) => {
    try {
      window.webkit.messageHandlers.kynTopFrame.postMessage(message);
    } catch (_) {
      // No native side: nothing to tell.
    }
  };

  // Frameless windows move when the user drags an element styled
  // "--wails-draggable: drag" (the property inherits; "no-drag" opts out), and a
  // double-click there maximises or restores them, as a title bar does.
  const draggable = (e) =>
    e.button === 0 &&
    e.target instanceof Element &&
    getComputedStyle(e.target).getPropertyValue("--wails-draggable").trim() === "drag";
  window.addEventListener(
    "mousedown",
    (e) => {
      if (e.detail > 1 || !draggable(e)) return;
      e.preventDefault();
      post("drag");
    },
    true,
  );
  window.addEventListener(
    "dblclick",
    (e) => {
      if (!draggable(e)) return;
      e.preventDefault();
      post("toggle-maximise");
    },
    true,
  );

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", () => post("ready"), { once: true });
  } else {
    post("ready");
  }
})();
