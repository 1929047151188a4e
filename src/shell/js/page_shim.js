// Injected at document start into the top frame of every app window. Holds the
// event listeners (so events that arrive before the runtime module loads still
// find them) and the file-drop hooks the native side calls. Window messages
// (drag-to-move, ready) leave from top_frame.js, in a world of its own.
(() => {
  if (location.protocol !== "wails:" || location.host !== "localhost") return;
  const prior = window._wails;
  if (prior && prior.__shell) return;

  const listeners = new Map();
  const w = Object.assign(prior || {}, {
    __shell: true,
    environment: { OS: "linux", Arch: navigator.platform || "", Debug: false },
    on(name, fn) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = (ev) => fn(ev);
      set.add(entry);
      return () => {
        set.delete(entry);
        if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
      };
    },
    dispatchEvent(ev) {
      const set = listeners.get(ev.name);
      if (!set) return;
      for (const fn of [...set]) {
        try {
          fn(ev);
        } catch (err) {
          console.error("[runtime] listener of " + ev.name + " failed:", err);
        }
      }
    },
    // The native side hands over the events of one frame in one call, in order.
    dispatchEvents(list) {
      for (const ev of list) w.dispatchEvent(ev);
    },
  });
  window._wails = w;

  let active = null;
  const setActive = (el) => {
    if (active === el) return;
    if (active) active.classList.remove("file-drop-target-active");
    active = el;
    if (el) el.classList.add("file-drop-target-active");
  };
  const dropTargetAt = (x, y) => {
    const el = document.elementFromPoint(x, y);
    return el ? el.closest("[data-file-drop-target]") : null;
  };
  w.handleDragEnter = () => {};
  w.handleDragOver = (x, y) => setActive(dropTargetAt(x, y));
  w.handleDragLeave = () => setActive(null);
  // Details of the element a drop landed on: the nearest marked drop target,
  // else the element itself.
  w.dropTargetDetails = (x, y) => {
    setActive(null);
    const at = document.elementFromPoint(x, y);
    const el = at ? at.closest("[data-file-drop-target]") || at : null;
    if (!el) return null;
    const attributes = {};
    for (const a of el.attributes) if (a.name.startsWith("data-")) attributes[a.name] = a.value;
    return { id: el.id || "", classList: [...el.classList], attributes };
  };
})();
