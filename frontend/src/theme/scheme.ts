// Which of the two themes a window shows: the user's choice, or the system's.
// Apart from skins, so that the page's first frame needs only this.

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
