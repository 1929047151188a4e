// The command palette's entries and where choosing one goes.

import type { Json } from "../../bridge/state";
import { t } from "../../i18n/translate";

export interface PaletteEntry {
  id: string;
  command: string;
  label: string;
  description: string;
  target: string;
  // The runtime's own entry whose texts the interface does not know: shown as it came.
  runtime?: boolean;
}

// The runtime names its entries in English; the ones the interface knows read as its own.
const RUNTIME_TEXTS: Record<string, { label: string; description: string }> = {
  "page.open.sessions": { label: "打开会话列表", description: "切换到会话管理：在侧栏中显示全部对话" },
};

// What choosing an entry does; several at once are possible.
export interface PaletteRoute {
  preview?: boolean;
  settings?: string;
  page?: string;
  backend?: string;
}

const SETTINGS_TARGETS = new Set(["models", "mcp", "lsp"]);

// One "page.open." entry per page, the preview toggle, then the snapshot's own
// entries; no two with the same command and target, none for hidden targets.
export function paletteEntries(
  pages: Array<{ page: string; title: string }>,
  fromState: Json[] | undefined,
  hidden: Set<string> = new Set(),
): PaletteEntry[] {
  const all: PaletteEntry[] = [
    ...pages.map((p) => ({
      id: `page-${p.page}`,
      command: `page.open.${p.page}`,
      label: p.title,
      description: t("打开{page}", { page: t(p.title) }),
      target: p.page,
    })),
    { id: "panel-preview", command: "panel.preview.toggle", label: "切换预览面板", description: "显示或隐藏文件预览", target: "" },
    ...(fromState ?? []).map((e) => {
      const command = String(e?.command ?? "");
      const known = RUNTIME_TEXTS[command.trim()];
      return {
        id: String(e?.id ?? ""),
        command,
        label: known?.label ?? String(e?.label ?? ""),
        description: known?.description ?? String(e?.description ?? ""),
        target: String(e?.target ?? ""),
        runtime: !known,
      };
    }),
  ];
  const seen = new Set<string>();
  return all.filter((e) => {
    const key = `${e.command}\u0000${e.target}`;
    if (!e.command || seen.has(key) || (e.target && hidden.has(e.target))) return false;
    seen.add(key);
    return true;
  });
}

export function routeCommand(entry: Pick<PaletteEntry, "command" | "target">, pages: Set<string>): PaletteRoute {
  const command = entry.command.trim();
  const route: PaletteRoute = {};
  if (command === "panel.preview.toggle") return { preview: true };
  if (SETTINGS_TARGETS.has(entry.target)) route.settings = entry.target;
  else if (pages.has(entry.target)) route.page = entry.target;
  // The front end opens pages itself; everything else is the back end's.
  if (!command.startsWith("page.open.")) route.backend = command;
  return route;
}

export function matchesQuery(e: PaletteEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [e.label, t(e.label), e.command, e.description].some((s) => s.toLowerCase().includes(q));
}
