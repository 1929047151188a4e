// The installed skins as the gallery and the preview see them, and which skin applies.

import { createSignal } from "solid-js";
import { errorText } from "../bridge/errors";
import type { Client } from "../bridge/client";
import type { ThemeSkinSummaryState } from "../bridge/bound";
import type { Skin, Wallpaper, Region } from "./apply";
import { t } from "../i18n/translate";

// The record the back end sends, with the wallpapers keyed by the regions the page knows.
export type SkinSummary = Omit<ThemeSkinSummaryState, "wallpapers"> & {
  wallpapers: Partial<Record<Region, Wallpaper>> | null;
};
export interface SkinList {
  skins: SkinSummary[];
  appliedSkinId: string;
}

export const PREVIEW_DEFAULTS: Record<string, string> = {
  canvas: "#f7f7f5",
  surfaceSecondary: "#f5f5f5",
  border1: "rgba(115, 115, 115, 0.12)",
  brand: "#4b3fe3",
  text: "#171717",
  text3: "#737373",
};

// A chooser closed without a choice.
export const isDialogCancel = (err: unknown) => {
  const t = errorText(err);
  return t.toLowerCase().includes("cancel") || t.includes("取消");
};

export function toSkinList(raw: unknown): SkinList {
  const r = (raw ?? {}) as Partial<SkinList>;
  return { skins: Array.isArray(r.skins) ? r.skins : [], appliedSkinId: String(r.appliedSkinId ?? "") };
}

// The pick previews at once from the list; otherwise the saved skin when it is the pick.
export function resolveAppliedSkin(pick: string, list: SkinSummary[], saved: Skin | null | undefined): Skin | null {
  if (!pick) return null;
  const entry = list.find((s) => s.id === pick && !s.broken);
  if (entry) return { id: entry.id, tokens: entry.tokens, wallpapers: entry.wallpapers };
  return saved && saved.id === pick ? saved : null;
}

// "内置 · 1.0.0", "Acme · 1.0.0 · 仅浅色", "1.0.0 · 已损坏".
export function skinMeta(s: SkinSummary): string {
  let meta = s.builtin ? t("内置") + " · " : s.author ? `${s.author} · ` : "";
  meta += s.version;
  if (s.broken) meta += " · " + t("已损坏");
  else if (!s.hasDark) meta += " · " + t("仅浅色");
  return meta;
}

export function createSkinStore(client: Client) {
  const [skins, setSkins] = createSignal<SkinSummary[]>([]);
  const [loadFailed, setLoadFailed] = createSignal(false);
  const [error, setError] = createSignal("");
  let reloading = false;

  const reload = async () => {
    if (reloading) return;
    reloading = true;
    try {
      setSkins(toSkinList(await client.themeSkinList()).skins);
      setLoadFailed(false);
    } catch {
      setLoadFailed(true);
    } finally {
      reloading = false;
    }
  };
  const replace = (raw: unknown) => {
    setSkins(toSkinList(raw).skins);
    setError("");
  };
  const importFromDialog = async (kind: "archive" | "folder") => {
    try {
      replace(await client.themeSkinImportFromDialog(kind));
    } catch (err) {
      if (!isDialogCancel(err)) setError(errorText(err) || "导入皮肤失败");
    }
  };
  const importFile = async (name: string, base64: string) => {
    try {
      replace(await client.themeSkinImport(name, base64));
    } catch (err) {
      setError(errorText(err) || "导入皮肤失败");
    }
  };
  // Answers true when the removed skin was the pick, so the caller reloads the snapshot.
  const remove = async (id: string, pick: string) => {
    try {
      replace(await client.themeSkinRemove(id));
      return id === pick;
    } catch (err) {
      setError(errorText(err) || "删除皮肤失败");
      return false;
    }
  };
  return { skins, loadFailed, error, setError, reload, importFromDialog, importFile, remove };
}
export type SkinStore = ReturnType<typeof createSkinStore>;
