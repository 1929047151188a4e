// Light and dark theme of a window, and a skin's colour tokens and wallpapers.

export { applyTheme, normalizeTheme, resolveTheme, type Theme, type ThemePreference } from "./scheme";
import { applyTheme } from "./scheme";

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
