// Workbench layouts: the panel arrangement, five presets and the user's saved
// layouts, all kept in the webview's local storage.

export interface Layout {
  sidebarHidden: boolean;
  sidebarCollapsed: boolean;
  previewOpen: boolean;
  previewWidth: number;
  treeRatio: number;
  previewMaximized: boolean;
  terminalOpen: boolean;
  terminalHeight: number;
}

export const DEFAULT_LAYOUT: Layout = {
  sidebarHidden: false,
  sidebarCollapsed: false,
  previewOpen: false,
  previewWidth: 448,
  treeRatio: 0.33,
  previewMaximized: false,
  terminalOpen: false,
  terminalHeight: 320,
};

export type PresetId = "default" | "standard" | "wide" | "focus" | "files";
export const PRESET_ORDER: PresetId[] = ["default", "standard", "wide", "focus", "files"];
export const PRESET_TEXT: Record<PresetId, [string, string]> = {
  default: ["恢复默认布局", ""],
  standard: ["标准布局", "左侧列表、对话与文件预览并排"],
  wide: ["隐藏左侧列表", "隐藏工作区与对话列表，保留右侧预览"],
  focus: ["专注布局", "隐藏左侧列表和右侧预览，专注对话"],
  files: ["文件布局", "左侧列表收起为图标，加宽文件预览"],
};

export const KEYS = {
  sidebarHidden: "kyn:sidebar-hidden",
  sidebarCollapsed: "kyn:sidebar-collapsed",
  previewOpen: "kyn:preview-panel-open",
  previewWidth: "kyn:preview-panel-width",
  treeRatio: "kyn:preview-tree-ratio",
  capturePinned: "kyn:capture-board:pinned",
  customLayouts: "kyn:custom-layouts",
  selection: "kyn:layout-selection",
} as const;

export function clampPreviewWidth(value: unknown, windowWidth?: number): number {
  const clamp = (v: unknown) =>
    typeof v === "number" && Number.isFinite(v) ? Math.min(720, Math.max(240, Math.round(v))) : 448;
  const w = clamp(value);
  if (typeof windowWidth === "number" && Number.isFinite(windowWidth)) return Math.min(w, clamp(windowWidth - 360));
  return w;
}

export const validTreeRatio = (v: unknown): v is number => typeof v === "number" && v > 0 && v < 1;

// Presets that keep the preview's size take it from the stored preferences.
export function presetLayout(id: PresetId, stored: { previewWidth: number; treeRatio: number }): Layout {
  const base = { ...DEFAULT_LAYOUT };
  const keep = { previewWidth: stored.previewWidth, treeRatio: stored.treeRatio };
  switch (id) {
    case "default":
      return base;
    case "standard":
      return { ...base, previewOpen: true };
    case "wide":
      return { ...base, sidebarHidden: true, previewOpen: true, ...keep };
    case "focus":
      return { ...base, sidebarHidden: true, ...keep };
    case "files":
      return { ...base, sidebarCollapsed: true, previewOpen: true, previewWidth: 640, treeRatio: 0.3 };
  }
}

export function layoutsEqual(a: Layout, b: Layout): boolean {
  return (
    a.sidebarHidden === b.sidebarHidden &&
    a.sidebarCollapsed === b.sidebarCollapsed &&
    a.previewOpen === b.previewOpen &&
    a.previewWidth === b.previewWidth &&
    Math.abs(a.treeRatio - b.treeRatio) <= 1e-6 &&
    a.previewMaximized === b.previewMaximized &&
    a.terminalOpen === b.terminalOpen &&
    a.terminalHeight === b.terminalHeight
  );
}

export function isLayout(v: unknown): v is Layout {
  if (!v || typeof v !== "object") return false;
  const l = v as Record<string, unknown>;
  const flag = (k: string) => typeof l[k] === "boolean";
  const num = (k: string, lo: number, hi: number) => typeof l[k] === "number" && (l[k] as number) >= lo && (l[k] as number) <= hi;
  return (
    flag("sidebarHidden") &&
    flag("sidebarCollapsed") &&
    flag("previewOpen") &&
    flag("previewMaximized") &&
    flag("terminalOpen") &&
    num("previewWidth", 240, 720) &&
    num("terminalHeight", 220, 560) &&
    validTreeRatio(l.treeRatio)
  );
}

// Errors carry both languages themselves; they bypass the page dictionary.
export class LayoutError extends Error {
  constructor(
    readonly kind: "exists" | "invalid-name" | "not-found" | "read" | "storage",
    readonly english: string,
    chinese: string,
  ) {
    super(chinese);
  }
}
const ERR = {
  exists: () => new LayoutError("exists", "A layout with this name already exists.", "已有同名布局，请换一个名称。"),
  invalidName: () =>
    new LayoutError(
      "invalid-name",
      "Enter a name with 1–60 characters, without line breaks or control characters.",
      "请输入 1–60 个字符的名称，不能包含换行或控制字符。",
    ),
  notFound: () => new LayoutError("not-found", "This layout was removed. Refresh the list.", "此布局已被移除，请刷新列表。"),
  read: () => new LayoutError("read", "Could not read custom layouts. Existing records were kept.", "无法读取自定义布局，原有记录未改动。"),
  storage: () =>
    new LayoutError("storage", "Could not save or read layouts. Check local storage and retry.", "无法保存或读取布局，请检查本机存储后重试。"),
};
export const layoutErrorText = (err: unknown, language: "zh" | "en") =>
  err instanceof LayoutError ? (language === "en" ? err.english : err.message) : String(err);

export interface SavedLayout {
  id: string;
  name: string;
  layout: Layout;
  createdAt: string;
  updatedAt: string;
}

export interface Selection {
  identity: { kind: "builtin" | "custom"; id: string };
  layout: Layout;
}

const nameKey = (name: string) => name.normalize("NFKC").toLowerCase();
const CONTROL = /[\u0000-\u001f\u007f]/;

export function checkName(raw: string, others: SavedLayout[], ignoreId?: string): string {
  const name = raw.trim();
  const length = [...name].length;
  if (length < 1 || length > 60 || CONTROL.test(name)) throw ERR.invalidName();
  const key = nameKey(name);
  if (others.some((o) => o.id !== ignoreId && nameKey(o.name) === key)) throw ERR.exists();
  return name;
}

const validTime = (v: unknown) => typeof v === "string" && !Number.isNaN(Date.parse(v));

export interface LayoutStoreOptions {
  storage?: Storage;
  now?: () => Date;
  uuid?: () => string;
}

export class LayoutStore {
  private storage: Storage | null;
  private now: () => Date;
  private uuid: () => string;

  constructor(opts: LayoutStoreOptions = {}) {
    this.storage = opts.storage ?? (typeof localStorage !== "undefined" ? localStorage : null);
    this.now = opts.now ?? (() => new Date());
    this.uuid = opts.uuid ?? (() => crypto.randomUUID());
  }

  private get(key: string): string | null {
    try {
      return this.storage ? this.storage.getItem(key) : null;
    } catch {
      return null;
    }
  }
  // Preferences are best effort: a refusing storage turns them into no-ops.
  private setPref(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch {
      /* storage refused */
    }
  }

  preferences(): Pick<Layout, "sidebarHidden" | "sidebarCollapsed" | "previewOpen" | "previewWidth" | "treeRatio"> {
    const flag = (k: string) => this.get(k) === "true";
    const width = Number.parseInt(this.get(KEYS.previewWidth) ?? "", 10);
    const ratio = Number.parseFloat(this.get(KEYS.treeRatio) ?? "");
    return {
      sidebarHidden: flag(KEYS.sidebarHidden),
      sidebarCollapsed: flag(KEYS.sidebarCollapsed),
      previewOpen: flag(KEYS.previewOpen),
      previewWidth: Number.isNaN(width) ? 448 : clampPreviewWidth(width),
      treeRatio: validTreeRatio(ratio) ? ratio : 0.33,
    };
  }

  writePreferences(l: Layout, windowWidth?: number): void {
    this.setPref(KEYS.sidebarHidden, String(l.sidebarHidden));
    this.setPref(KEYS.sidebarCollapsed, String(l.sidebarCollapsed));
    this.setPref(KEYS.previewOpen, String(l.previewOpen));
    this.setPref(KEYS.previewWidth, String(clampPreviewWidth(l.previewWidth, windowWidth)));
    if (validTreeRatio(l.treeRatio)) this.setPref(KEYS.treeRatio, String(l.treeRatio));
    this.setPref(KEYS.capturePinned, "false");
  }

  list(): SavedLayout[] {
    let raw: string | null;
    try {
      if (!this.storage) throw ERR.storage();
      raw = this.storage.getItem(KEYS.customLayouts);
    } catch (e) {
      throw e instanceof LayoutError ? e : ERR.storage();
    }
    if (raw === null) return [];
    let doc: any;
    try {
      doc = JSON.parse(raw);
    } catch {
      throw ERR.read();
    }
    if (!doc || doc.version !== 1 || !Array.isArray(doc.layouts)) throw ERR.read();
    const ids = new Set<string>();
    const names = new Set<string>();
    for (const e of doc.layouts) {
      const ok =
        e &&
        typeof e.id === "string" &&
        e.id.length > 0 &&
        e.id.length <= 100 &&
        typeof e.name === "string" &&
        isLayout(e.layout) &&
        validTime(e.createdAt) &&
        validTime(e.updatedAt);
      if (!ok || ids.has(e.id)) throw ERR.read();
      try {
        checkName(e.name, []);
      } catch {
        throw ERR.read();
      }
      const key = nameKey(e.name.trim());
      if (names.has(key)) throw ERR.read();
      ids.add(e.id);
      names.add(key);
    }
    return doc.layouts as SavedLayout[];
  }

  private write(layouts: SavedLayout[]): void {
    try {
      if (!this.storage) throw new Error("no storage");
      this.storage.setItem(KEYS.customLayouts, JSON.stringify({ version: 1, layouts }));
    } catch {
      throw ERR.storage();
    }
  }

  save(name: string, layout: Layout): SavedLayout {
    const all = this.list();
    const clean = checkName(name, all);
    if (!isLayout(layout)) throw ERR.invalidName();
    const at = this.now().toISOString();
    const entry: SavedLayout = { id: this.uuid(), name: clean, layout: { ...layout }, createdAt: at, updatedAt: at };
    this.write([...all, entry]);
    this.select({ identity: { kind: "custom", id: entry.id }, layout: entry.layout });
    return entry;
  }

  rename(id: string, name: string): SavedLayout {
    const all = this.list();
    const entry = all.find((e) => e.id === id);
    if (!entry) throw ERR.notFound();
    entry.name = checkName(name, all, id);
    entry.updatedAt = this.now().toISOString();
    this.write(all);
    return entry;
  }

  remove(id: string): void {
    const all = this.list();
    if (!all.some((e) => e.id === id)) throw ERR.notFound();
    this.write(all.filter((e) => e.id !== id));
  }

  find(id: string): SavedLayout {
    const entry = this.list().find((e) => e.id === id);
    if (!entry) throw ERR.notFound();
    return entry;
  }

  selection(): Selection | null {
    try {
      const v = JSON.parse(this.get(KEYS.selection) ?? "null");
      if (v && v.identity && (v.identity.kind === "builtin" || v.identity.kind === "custom") && typeof v.identity.id === "string" && isLayout(v.layout))
        return v as Selection;
    } catch {
      /* unreadable selection counts as none */
    }
    return null;
  }

  select(sel: Selection): void {
    this.setPref(KEYS.selection, JSON.stringify(sel));
  }
}

export type Identity = { kind: "builtin"; id: PresetId } | { kind: "custom"; id: string } | null;

// Which menu entry is ticked for the current arrangement; null is "adjusted".
export function activeIdentity(
  current: Layout,
  selection: Selection | null,
  saved: SavedLayout[] | null,
  stored: { previewWidth: number; treeRatio: number },
): Identity {
  if (selection) {
    if (selection.identity.kind === "custom") {
      const entry = saved?.find((e) => e.id === selection.identity.id);
      return entry && layoutsEqual(entry.layout, current) ? { kind: "custom", id: entry.id } : null;
    }
    return layoutsEqual(selection.layout, current) ? { kind: "builtin", id: selection.identity.id as PresetId } : null;
  }
  for (const id of PRESET_ORDER) if (layoutsEqual(presetLayout(id, stored), current)) return { kind: "builtin", id };
  const entry = saved?.find((e) => layoutsEqual(e.layout, current));
  return entry ? { kind: "custom", id: entry.id } : null;
}
