// Attachments in the front end: the composer's list, pasted files and URLs, the
// preview panel's tabs and the texts shown for failed previews. No DOM here.

export interface AttachmentItem {
  name: string;
  path: string;
  [key: string]: unknown;
}

export const IMPORT_LIMIT_BYTES = 20_971_520;
export const MAX_PREVIEW_TABS = 8;

// Two records are one attachment when their keys match: slashes of either kind
// collapse, trailing ones go, and letter case does not count.
export function pathKey(path: string): string {
  return path.trim().replace(/[\\/]+/g, "/").replace(/\/+$/, "").toLowerCase();
}

export function isImagePath(path: string): boolean {
  return /\.(png|jpe?g|webp|gif|bmp)$/i.test(path.trim());
}

export function baseName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

// What a sent message's chip is called: the file the user attached, not the copy the
// turn made of it under a numbered name.
export function attachmentDisplayName(item: { name?: unknown; path?: unknown; originalPath?: unknown }): string {
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const original = text(item.originalPath);
  if (original) return baseName(original);
  return text(item.name) || baseName(text(item.path));
}

export function itemsFromPaths(paths: readonly unknown[]): AttachmentItem[] {
  return paths.filter((p): p is string => typeof p === "string").map((path) => ({ name: baseName(path), path }));
}

export function mergeAttachments(list: AttachmentItem[], add: AttachmentItem[]): AttachmentItem[] {
  const out = [...list];
  const keys = new Set(list.map((a) => pathKey(a.path)));
  for (const a of add) {
    const path = (a.path ?? "").trim();
    if (!path || keys.has(pathKey(path))) continue;
    keys.add(pathKey(path));
    out.push({ ...a, path, name: a.name?.trim() ? a.name : baseName(path) });
  }
  return out;
}

export function removeAttachment(list: AttachmentItem[], path: string): AttachmentItem[] {
  const key = pathKey(path);
  return list.filter((a) => pathKey(a.path) !== key);
}

// Local paths named by pasted "text/uri-list" or "public.file-url" text.
export function fileURLPaths(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    let url: URL;
    try {
      url = new URL(line);
    } catch {
      continue;
    }
    if (url.protocol !== "file:" || (url.host !== "" && url.host !== "localhost") || url.search || url.hash) continue;
    let path: string;
    try {
      path = decodeURIComponent(url.pathname);
    } catch {
      continue;
    }
    out.push(/^\/[A-Za-z]:/.test(path) ? path.slice(1) : path);
  }
  return out;
}

export type PathClass = "image" | "asset" | "file";

export function pathClass(path: string): PathClass {
  const last = baseName(path);
  const dot = last.lastIndexOf(".");
  if (dot <= 0 || dot === last.length - 1) return "file";
  const ext = last.slice(dot + 1).toLowerCase();
  if (["png", "jpg", "jpeg", "webp", "gif", "bmp"].includes(ext)) return "image";
  if (["html", "htm", "svg", "pdf"].includes(ext)) return "asset";
  return "file";
}

export function pathLabel(path: string): string {
  const ext = baseName(path).split(".").pop()?.toLowerCase() ?? "";
  if (pathClass(path) === "image") return "图片";
  if (ext === "html" || ext === "htm") return "网页";
  if (ext === "svg") return "矢量图";
  if (ext === "pdf") return "文档";
  return "";
}

const OUTSIDE_ROOTS = "只能预览工作区内的文件或你添加的附件";
const TOO_LARGE = "文件超过 20MB，无法预览";
const NOT_AN_IMAGE = "不是可预览的图片格式";

// Titles that say all there is: the fixed English check behind them is not shown.
export const previewErrorSaysAll = (title: string) => [OUTSIDE_ROOTS, TOO_LARGE, NOT_AN_IMAGE].includes(title);

// The title a failed preview shows above its raw error text.
export function previewErrorTitle(error: string): string {
  const e = error.trim().toLowerCase();
  if (!e) return "加载失败";
  const has = (...parts: string[]) => parts.some((p) => e.includes(p));
  if (
    has("the system cannot find the file specified", "the system cannot find the path specified",
      "no such file or directory", "does not exist")
  )
    return "文件不存在，可能已被移动或删除";
  if (has("access is denied", "permission denied", "not permitted")) return "没有读取该文件的权限";
  if (has("binary")) return "二进制文件暂不支持预览";
  if (has("directory")) return "文件夹暂不支持预览";
  if (has("outside attachment roots", "outside preview roots", "只能预览当前工作区内")) return OUTSIDE_ROOTS;
  if (has("exceeds size limit")) return TOO_LARGE;
  if (has("images are supported for preview", "not an image")) return NOT_AN_IMAGE;
  return "文件加载失败";
}

export interface PreviewTab {
  id: string;
  kind: PathClass | "browser";
  title: string;
  path: string;
  line?: number;
  diff?: string;
  loading: boolean;
  error?: string;
  result?: Record<string, any>;
  usedAt: number;
}

// Opens or reuses the tab for a path; the ninth tab closes the least recently used.
export function openTab(
  tabs: PreviewTab[],
  path: string,
  now: number,
  opts: { line?: number; diff?: string } = {},
): { tabs: PreviewTab[]; tab: PreviewTab } {
  const kind = pathClass(path);
  const id = `${kind}:${path}`;
  const found = tabs.find((t) => t.id === id);
  if (found) {
    const tab = { ...found, usedAt: now, ...(kind === "file" ? { line: opts.line, diff: opts.diff } : {}) };
    return { tabs: tabs.map((t) => (t.id === id ? tab : t)), tab };
  }
  const tab: PreviewTab = { id, kind, title: baseName(path), path, loading: true, usedAt: now, line: opts.line, diff: opts.diff };
  let next = [...tabs, tab];
  while (next.length > MAX_PREVIEW_TABS) {
    const oldest = next.filter((t) => t.id !== id).reduce((a, b) => (b.usedAt < a.usedAt ? b : a));
    next = next.filter((t) => t.id !== oldest.id);
  }
  return { tabs: next, tab };
}

export function tabSubtitle(tab: PreviewTab): string {
  return tab.kind === "file" && tab.line ? `${tab.path}:${tab.line}` : tab.path;
}

// Where the hover card goes: centred over the chip, kept inside the viewport,
// above it when a 220-pixel card fits there.
export function hoverCardPlacement(
  chip: { left: number; top: number; width: number; bottom: number },
  viewport: { width: number; height: number },
): { left: number; top: number; width: number; above: boolean } {
  const width = Math.min(320, viewport.width - 16);
  let left = chip.left + chip.width / 2 - width / 2;
  left = Math.max(8, Math.min(left, viewport.width - 8 - width));
  const above = chip.top - 8 - 220 >= 8;
  const top = above ? chip.top - 8 : Math.min(chip.bottom + 8, viewport.height - 8);
  return { left, top, width, above };
}
