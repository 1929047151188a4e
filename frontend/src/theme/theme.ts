// Light and dark theme of a window, and a skin's colour tokens and wallpapers.

export type ThemePreference = "light" | "dark" | "system";
export type Theme = "light" | "dark";

export function normalizeTheme(value: unknown): ThemePreference {
  if (typeof value !== "string") return "system";
  const v = value.trim().toLowerCase();
  return v === "light" || v === "dark" ? v : "system";
}

export function resolveTheme(pref: unknown, prefersDark: boolean): Theme {
  const p = normalizeTheme(pref);
  return p === "dark" || (p === "system" && prefersDark) ? "dark" : "light";
}

export function applyTheme(el: HTMLElement, pref: unknown, prefersDark: boolean): Theme {
  const theme = resolveTheme(pref, prefersDark);
  el.dataset.themePreference = normalizeTheme(pref);
  el.setAttribute("data-theme", theme);
  el.style.colorScheme = theme;
  return theme;
}

// Follows the system's dark appearance; `pref` is read at each change.
export function followSystemTheme(el: HTMLElement, pref: () => unknown): () => void {
  const mq = window.matchMedia?.("(prefers-color-scheme: dark)");
  const apply = () => applyTheme(el, pref(), !!mq?.matches);
  apply();
  mq?.addEventListener?.("change", apply);
  return () => mq?.removeEventListener?.("change", apply);
}

export const SKIN_TOKENS = [
  "canvas", "surface", "surfaceSecondary", "overlay1", "overlay2", "border1", "border2", "border3", "text",
  "text2", "text3", "text4", "brand", "brandHover", "brandActive", "brandSoft", "brandBorder", "info",
  "success", "danger", "warning",
] as const;
const KNOWN = new Set<string>(SKIN_TOKENS);

export function tokenProperty(token: string): string {
  return (
    "--tw-" +
    token
      .replace(/([A-Za-z0-9])([A-Z])/g, "$1-$2")
      .replace(/([A-Za-z])([0-9])/g, "$1-$2")
      .toLowerCase()
  );
}

export function validTokenValue(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const v = value.trim();
  if (v.length > 64) return null;
  if (v === "transparent") return v;
  if (/^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(v)) return v;
  if (/^(?:rgba?|hsla?)\([0-9+\-.,%/ ]*\)$/.test(v)) return v;
  return null;
}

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
  tokens: { light?: Record<string, unknown>; dark?: Record<string, unknown> } | Record<string, unknown>;
  wallpapers?: Partial<Record<"canvas" | "chrome" | "sidebar" | "panel", Wallpaper>>;
}

const SURFACES: [keyof NonNullable<Skin["wallpapers"]>, string][] = [
  ["canvas", ".chat-canvas"],
  ["chrome", ".window-frame"],
  ["sidebar", ".sidebar-panel"],
  ["panel", ".preview-panel"],
];
const FITS = new Set(["cover", "contain", "auto"]);
const ANCHORS = new Set([
  "center", "top", "bottom", "left", "right", "left top", "left bottom", "right top", "right bottom",
]);

const cleanURL = (v: unknown) => (typeof v === "string" ? v.replace(/["'()\\\s\u0000-\u001f\u007f]/g, "") : "");

function tokenBlock(selector: string, tokens: unknown): string {
  if (!tokens || typeof tokens !== "object") return "";
  const lines: string[] = [];
  for (const [name, value] of Object.entries(tokens as Record<string, unknown>)) {
    if (!KNOWN.has(name)) continue;
    const v = validTokenValue(value);
    if (v !== null) lines.push(`  ${tokenProperty(name)}: ${v};`);
  }
  return `${selector} {\n${lines.join("\n")}\n}\n`;
}

function wallpaperRules(skinSel: string, surface: string, selector: string, w: Wallpaper | undefined): string {
  if (!w) return "";
  const light = cleanURL(w.light);
  const dark = cleanURL(w.dark);
  if (!light && !dark) return "";
  const fit = FITS.has(String(w.fit)) ? w.fit : "cover";
  const anchor = ANCHORS.has(String(w.anchor)) ? w.anchor : "center";
  const scrim = validTokenValue(w.scrim);
  const image = (url: string) => (scrim ? `linear-gradient(${scrim}, ${scrim}), url("${url}")` : `url("${url}")`);
  const extra = surface === "canvas" ? `  --kyn-wallpaper: url("${light || dark}");\n` : "";
  let css =
    `${skinSel} ${selector} {\n  background-image: ${image(light || dark)};\n  background-size: ${fit};\n` +
    `  background-position: ${anchor};\n  background-repeat: no-repeat;\n${extra}}\n`;
  if (light && dark) css += `${skinSel}[data-theme="dark"] ${selector} {\n  background-image: ${image(dark)};\n}\n`;
  if (surface === "chrome") {
    css += `${skinSel} :is(.sidebar-panel, .titlebar, .stage-topbar, .settings-shell, .settings-sidebar) { background: transparent; }\n`;
    css += `${skinSel} :is(.stage, .settings-main) { background: color-mix(in srgb, var(--tw-surface, #fff) 45%, transparent); }\n`;
  }
  return css;
}

const SKIN_ID = /^[a-z0-9][a-z0-9.-]{2,127}$/;

function removeEffects(): void {
  document.querySelectorAll(".kyn-anim").forEach((n) => {
    n.parentElement?.classList.remove("kyn-anim-host");
    n.remove();
  });
}

// Decorations that views' re-renders may drop; applied again by the caller's timer.
export function applyEffects(skin: Skin | null): void {
  if (!skin?.wallpapers) return;
  for (const [surface, selector] of SURFACES) {
    const effect = skin.wallpapers[surface]?.effect;
    if (effect !== "drift" && effect !== "spotlight" && effect !== "grid") continue;
    const host = document.querySelector(selector);
    if (!host || host.firstElementChild?.classList.contains("kyn-anim")) continue;
    const deco = document.createElement("div");
    deco.className = `kyn-anim kyn-anim--${effect}`;
    deco.setAttribute("aria-hidden", "true");
    const add = (cls: string, n: number) => {
      for (let i = 0; i < n; i++) {
        const d = document.createElement("span");
        d.className = cls;
        if (cls === "kyn-anim__star") {
          d.style.left = `${Math.random() * 100}%`;
          d.style.top = `${Math.random() * 100}%`;
        }
        deco.append(d);
      }
    };
    if (effect === "drift") add("kyn-anim__blob", 4);
    if (effect === "spotlight") add("kyn-anim__grid", 1), add("kyn-anim__spot", 1), add("kyn-anim__star", 26);
    if (effect === "grid") add("kyn-anim__grid", 1), add("kyn-anim__beam", 2);
    host.classList.add("kyn-anim-host");
    host.prepend(deco);
  }
}

export function applySkin(skin: Skin | null | undefined, root: HTMLElement = document.documentElement): boolean {
  const styleId = "kyn-theme-skin";
  const tokens = skin?.tokens as Record<string, unknown> | undefined;
  if (!skin || typeof skin.id !== "string" || !SKIN_ID.test(skin.id) || !tokens || typeof tokens !== "object") {
    document.getElementById(styleId)?.remove();
    root.removeAttribute("data-theme-skin");
    removeEffects();
    return false;
  }
  const sel = `html[data-theme-skin="${skin.id}"]`;
  const lightTokens = "light" in tokens ? tokens.light : tokens;
  let css = tokenBlock(`${sel}[data-theme="light"]`, lightTokens);
  if ("dark" in tokens && tokens.dark) css += tokenBlock(`${sel}[data-theme="dark"]`, tokens.dark);
  for (const [surface, selector] of SURFACES) css += wallpaperRules(sel, surface, selector, skin.wallpapers?.[surface]);
  let style = document.getElementById(styleId) as HTMLStyleElement | null;
  if (!style) {
    style = document.createElement("style");
    style.id = styleId;
    document.head.append(style);
  }
  style.textContent = css;
  root.setAttribute("data-theme-skin", skin.id);
  applyEffects(skin);
  return true;
}
