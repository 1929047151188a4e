// One floating tip for every element with a data-tip, shared by all views.

const SHOW_DELAY_MS = 1000;
const WARM_MS = 500;
const EDGE = 8;
const GAP = 9;
const ARROW = 10;
const ARROW_EDGE = 12;

let installed = false;

export function tipTarget(el: Element | null): HTMLElement | null {
  const host = el?.closest?.("[data-tip]") as HTMLElement | null;
  if (!host) return null;
  return (host.getAttribute("data-tip") ?? "").trim() ? host : null;
}

export function installTooltips(doc: Document = document): void {
  if (installed) return;
  installed = true;
  const tip = doc.createElement("div");
  tip.className = "wb-tip";
  tip.setAttribute("role", "tooltip");
  // It shows a tip the page translator has already put into the page's language.
  tip.setAttribute("translate", "no");
  const text = doc.createElement("span");
  const arrow = doc.createElement("span");
  arrow.className = "wb-tip__arrow";
  tip.append(text, arrow);
  let current: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame = 0;
  let hiddenAt = 0;
  let lastRect = { x: 0, y: 0 };
  let tabbed = false;

  const place = () => {
    if (!current) return;
    if (!current.isConnected) return hide();
    const r = current.getBoundingClientRect();
    if (Math.abs(r.x - lastRect.x) > 1 || Math.abs(r.y - lastRect.y) > 1 || !tip.isConnected) {
      lastRect = { x: r.x, y: r.y };
      const w = tip.offsetWidth;
      const h = tip.offsetHeight;
      const vw = doc.documentElement.clientWidth;
      let left = r.left + r.width / 2 - w / 2;
      left = Math.max(EDGE, Math.min(left, vw - EDGE - w));
      let top = r.top - GAP - h;
      const below = top < EDGE;
      if (below) top = r.bottom + GAP;
      tip.classList.toggle("wb-tip--below", below);
      tip.style.left = `${left}px`;
      tip.style.top = `${top}px`;
      const ax = Math.max(ARROW_EDGE, Math.min(r.left + r.width / 2 - left - ARROW / 2, w - ARROW_EDGE - ARROW));
      arrow.style.left = `${ax}px`;
    }
    frame = requestAnimationFrame(place);
  };
  const show = (el: HTMLElement) => {
    current = el;
    text.textContent = el.getAttribute("data-tip") ?? "";
    tip.classList.toggle("wb-tip--wide", el.hasAttribute("data-tip-wide"));
    doc.body.append(tip);
    lastRect = { x: Number.NaN, y: Number.NaN };
    place();
  };
  const hide = () => {
    clearTimeout(timer);
    cancelAnimationFrame(frame);
    if (current) hiddenAt = Date.now();
    current = null;
    tip.remove();
  };
  const arm = (el: HTMLElement, now: boolean) => {
    hide();
    if (now || Date.now() - hiddenAt < WARM_MS) show(el);
    else timer = setTimeout(() => show(el), SHOW_DELAY_MS);
  };

  doc.addEventListener("pointerover", (e) => {
    const el = tipTarget(e.target as Element);
    if (el && el !== current) arm(el, false);
  });
  doc.addEventListener("pointerout", (e) => {
    const to = e.relatedTarget as Element | null;
    if (current && !(to && current.contains(to))) hide();
    else if (!current) clearTimeout(timer);
  });
  doc.addEventListener("keydown", (e) => {
    tabbed = e.key === "Tab";
    if (e.key === "Escape") hide();
  });
  doc.addEventListener("focusin", (e) => {
    const el = tipTarget(e.target as Element);
    if (el && tabbed) arm(el, true);
    tabbed = false;
  });
  doc.addEventListener("focusout", hide);
  doc.addEventListener("pointerdown", hide);
  window.addEventListener("scroll", hide, true);
  window.addEventListener("resize", hide);
  window.addEventListener("blur", hide);
}
