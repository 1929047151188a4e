// A skin applied to the document: its colour tokens as CSS custom properties, its
// wallpapers per region and its animated effects.

// The token table shared with the back end (version 1).
export const SKIN_TOKEN_TABLE_VERSION = 1;
export const SKIN_REQUIRED_TOKENS = [
  "canvas", "surface", "surfaceSecondary", "overlay1", "overlay2", "border1", "border2", "border3", "text",
  "text2", "text3", "text4",
] as const;
export const SKIN_OPTIONAL_TOKENS = [
  "brand", "brandHover", "brandActive", "brandSoft", "brandBorder", "info", "success", "danger", "warning",
] as const;
export const SKIN_TOKENS = [...SKIN_REQUIRED_TOKENS, ...SKIN_OPTIONAL_TOKENS] as const;
const KNOWN = new Set<string>(SKIN_TOKENS);

export const SKIN_ID = /^[a-z0-9][a-z0-9.-]{2,127}$/;
const COLOUR = /^(?:transparent|#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})|(?:rgb|hsl)a?\([\t\n\f\r \d.,%/-]+\))$/;

export type Region = "canvas" | "chrome" | "sidebar" | "panel";
export type Effect = "drift" | "spotlight" | "grid";
export interface Wallpaper {
  light?: string;
  dark?: string;
  fit?: string;
  anchor?: string;
  scrim?: string;
  effect?: string;
}
export interface Skin {
  id: string;
  tokens: { light?: Record<string, unknown> | null; dark?: Record<string, unknown> | null } | null;
  wallpapers?: Partial<Record<Region, Wallpaper>> | null;
}

export const REGIONS: [Region, string][] = [
  ["canvas", ".chat-canvas"],
  ["chrome", ".window-frame"],
  ["sidebar", ".sidebar-panel"],
  ["panel", ".preview-panel"],
];
const FITS = new Set(["cover", "contain", "auto"]);
const ANCHORS = new Set([
  "center", "top", "bottom", "left", "right", "left top", "left bottom", "right top", "right bottom",
]);
const EFFECTS = new Set<string>(["drift", "spotlight", "grid"]);

export function tokenProperty(token: string): string {
  return (
    "--tw-" +
    token
      .replace(/([a-z0-9])([A-Z])/g, "$1-$2")
      .replace(/([a-z])([0-9])/g, "$1-$2")
      .toLowerCase()
  );
}

// The trimmed literal when it is a colour the skin format allows, else null.
export function validTokenValue(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const v = value.trim();
  return v.length <= 64 && COLOUR.test(v) ? v : null;
}

export const cleanWallpaperURL = (v: unknown) =>
  typeof v === "string" ? v.trim().replace(/["'()\\\s\u0000-\u001f\u007f]/g, "") : "";

function tokenBlock(selector: string, tokens: unknown): string {
  if (!tokens || typeof tokens !== "object") return "";
  const lines: string[] = [];
  for (const [name, value] of Object.entries(tokens as Record<string, unknown>)) {
    if (!KNOWN.has(name)) continue;
    const v = validTokenValue(value);
    if (v !== null) lines.push(`  ${tokenProperty(name)}: ${v};`);
  }
  return lines.length ? `${selector} {\n${lines.join("\n")}\n}\n` : "";
}

function placement(url: string, w: Wallpaper): string {
  const scrim = validTokenValue(w.scrim);
  const image = scrim ? `linear-gradient(${scrim}, ${scrim}), url("${url}")` : `url("${url}")`;
  const fit = FITS.has(String(w.fit)) ? w.fit : "cover";
  const anchor = ANCHORS.has(String(w.anchor)) ? w.anchor : "center";
  return `  background-image: ${image};\n  background-size: ${fit};\n  background-position: ${anchor};\n  background-repeat: no-repeat;\n`;
}

function regionRules(sel: string, region: Region, element: string, w: Wallpaper | undefined): string {
  if (!w) return "";
  const light = cleanWallpaperURL(w.light);
  const dark = cleanWallpaperURL(w.dark);
  const url = light || dark;
  if (!url) return "";
  let css = "";
  if (region === "chrome") {
    css += `${sel} :is(.sidebar-panel, .titlebar, .stage-topbar, .settings-shell, .settings-sidebar) { background: transparent; }\n`;
    css += `${sel} :is(.stage, .settings-main) { background: color-mix(in srgb, var(--tw-surface) 45%, transparent); }\n`;
  }
  const variable = region === "canvas" ? `  --kyn-wallpaper: url("${url}");\n` : "";
  css += `${sel} ${element} {\n${variable}${placement(url, w)}}\n`;
  if (light && dark) {
    const darkVar = region === "canvas" ? `  --kyn-wallpaper: url("${dark}");\n` : "";
    css += `${sel}[data-theme="dark"] ${element} {\n${darkVar}${placement(dark, w)}}\n`;
  }
  return css;
}

export function skinRules(skin: Skin): string {
  const sel = `html[data-theme-skin="${skin.id}"]`;
  let css = tokenBlock(`${sel}[data-theme="light"]`, skin.tokens?.light);
  css += tokenBlock(`${sel}[data-theme="dark"]`, skin.tokens?.dark);
  for (const [region, element] of REGIONS) css += regionRules(sel, region, element, skin.wallpapers?.[region] ?? undefined);
  return css;
}

// --- Effects --------------------------------------------------------------------------

const DRIFT_BLOBS: [string, number, number, number, number, number][] = [
  ["--tw-brand", 8, 12, 62, 26, 0],
  ["--tw-info", 58, 48, 52, 34, -8],
  ["--tw-brand-hover", 30, 58, 44, 22, -14],
  ["--tw-success", 66, 6, 36, 30, -20],
];
const two = (n: number) => Math.round(n * 100) / 100;
const between = (lo: number, hi: number) => two(lo + Math.random() * (hi - lo));

function span(cls: string, style: Record<string, string> = {}): HTMLSpanElement {
  const s = document.createElement("span");
  s.className = cls;
  for (const [k, v] of Object.entries(style)) s.style.setProperty(k, v);
  return s;
}

function fillLayer(layer: HTMLElement, effect: Effect): void {
  layer.replaceChildren();
  if (effect === "drift") {
    for (const [colour, left, top, size, period, offset] of DRIFT_BLOBS)
      layer.append(
        span("kyn-anim__blob", {
          "--blob-colour": `var(${colour})`,
          left: `${left}%`,
          top: `${top}%`,
          width: `${size}%`,
          "--blob-period": `${period}s`,
          "animation-delay": `${offset}s`,
        }),
      );
  } else if (effect === "spotlight") {
    layer.append(span("kyn-anim__grid kyn-anim__grid--44"), span("kyn-anim__spot"));
    for (let i = 0; i < 26; i++) {
      const size = between(1, 2.6);
      layer.append(
        span("kyn-anim__star", {
          left: `${between(0, 100)}%`,
          top: `${between(0, 100)}%`,
          width: `${size}px`,
          height: `${size}px`,
          "--star-opacity": String(between(0.25, 0.9)),
          "--star-period": `${between(2.2, 6)}s`,
          "animation-delay": `-${between(0, 6)}s`,
        }),
      );
    }
  } else {
    layer.append(span("kyn-anim__grid"), span("kyn-anim__beam kyn-anim__beam--v"), span("kyn-anim__beam kyn-anim__beam--h"));
  }
}

const spotlights = new Set<HTMLElement>();
let pointerFrame = 0;
let lastPointer: { x: number; y: number } | null = null;
function onPointerMove(e: PointerEvent): void {
  lastPointer = { x: e.clientX, y: e.clientY };
  if (pointerFrame) return;
  pointerFrame = requestAnimationFrame(() => {
    pointerFrame = 0;
    if (!lastPointer) return;
    for (const layer of spotlights) {
      const r = layer.getBoundingClientRect();
      if (!r.width) continue;
      layer.style.setProperty("--mx", `${(lastPointer.x - r.left).toFixed(1)}px`);
      layer.style.setProperty("--my", `${(lastPointer.y - r.top).toFixed(1)}px`);
    }
  });
}
function trackSpotlights(): void {
  for (const l of [...spotlights]) if (!l.isConnected) spotlights.delete(l);
  document.querySelectorAll<HTMLElement>(".kyn-anim--spotlight").forEach((l) => spotlights.add(l));
  if (spotlights.size) window.addEventListener("pointermove", onPointerMove, { passive: true });
  else window.removeEventListener("pointermove", onPointerMove);
}

function clearRegion(host: Element): void {
  host.querySelectorAll(":scope > .kyn-anim").forEach((n) => n.remove());
  host.classList.remove("kyn-anim-host");
}

// Puts each region's effect layer in place (or takes it away); cheap when nothing changed.
export function applyEffects(skin: Skin | null): void {
  for (const [region, selector] of REGIONS) {
    const effect = skin?.wallpapers?.[region]?.effect;
    document.querySelectorAll(selector).forEach((host) => {
      if (!skin || !effect || !EFFECTS.has(effect)) {
        if (host.classList.contains("kyn-anim-host") || host.querySelector(":scope > .kyn-anim")) clearRegion(host);
        return;
      }
      let layer = host.firstElementChild as HTMLElement | null;
      if (!layer?.classList.contains("kyn-anim")) {
        host.querySelectorAll(":scope > .kyn-anim").forEach((n) => n.remove());
        layer = document.createElement("div");
        layer.setAttribute("aria-hidden", "true");
        host.prepend(layer);
      }
      if (layer.dataset.skin !== skin.id || layer.dataset.effect !== effect || !layer.childElementCount) {
        layer.className = `kyn-anim kyn-anim--${effect}`;
        layer.dataset.skin = skin.id;
        layer.dataset.effect = effect;
        fillLayer(layer, effect as Effect);
      }
      host.classList.add("kyn-anim-host");
    });
  }
  trackSpotlights();
}

// --- Application ----------------------------------------------------------------------

const STYLE_ID = "kyn-theme-skin";
let current: Skin | null = null;
let watcher: MutationObserver | null = null;
let timer: ReturnType<typeof setInterval> | undefined;

function stopWatch(): void {
  watcher?.disconnect();
  watcher = null;
  if (timer !== undefined) clearInterval(timer);
  timer = undefined;
}

// Views re-render their regions; the watch puts effects back after every change
// of the page and every three seconds.
function startWatch(): void {
  if (!watcher && current?.wallpapers && typeof MutationObserver !== "undefined") {
    watcher = new MutationObserver(() => applyEffects(current));
    watcher.observe(document.body, { childList: true, subtree: true });
  }
  if (timer === undefined) timer = setInterval(() => applyEffects(current), 3000);
}

export function applySkin(skin: Skin | null | undefined, root: HTMLElement = document.documentElement): boolean {
  const tokens = skin?.tokens;
  if (!skin || typeof skin.id !== "string" || !SKIN_ID.test(skin.id) || !tokens || typeof tokens !== "object") {
    current = null;
    stopWatch();
    document.getElementById(STYLE_ID)?.remove();
    root.removeAttribute("data-theme-skin");
    applyEffects(null);
    return false;
  }
  current = skin;
  let style = document.getElementById(STYLE_ID) as HTMLStyleElement | null;
  if (!style) {
    style = document.createElement("style");
    style.id = STYLE_ID;
    document.head.append(style);
  }
  style.textContent = skinRules(skin);
  root.setAttribute("data-theme-skin", skin.id);
  applyEffects(skin);
  startWatch();
  return true;
}
