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

// A skin's colour tokens, wallpapers and effects.
export {
  applyEffects,
  applySkin,
  SKIN_TOKENS,
  type Skin,
  tokenProperty,
  validTokenValue,
  type Wallpaper,
} from "../skins/apply";
