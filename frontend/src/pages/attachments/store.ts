// The shared side of attachments: the bridge calls, the preview panel's tabs
// (opened from chips, pills and file references anywhere) and the hover cache.
import { createSignal } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import { IMPORT_LIMIT_BYTES, openTab, type AttachmentItem, type PreviewTab } from "./model";

let client: Client | null = null;
let openPanel: () => void = () => {};

// The app hands over its client and the way to show the panel.
export function connectAttachments(c: Client, showPanel: () => void): void {
  client = c;
  openPanel = showPanel;
}

export const showPreviewPanel = () => openPanel();

function bridge(): Client {
  if (!client) throw new Error("bridge service is not available");
  return client;
}

export const [previewTabs, setPreviewTabs] = createSignal<PreviewTab[]>([]);
export const [activeTabId, setActiveTabId] = createSignal("");

const FAILED: Record<string, string> = { file: "预览文件失败", image: "预览图片失败", asset: "预览产物失败" };

async function load(id: string): Promise<void> {
  const tab = previewTabs().find((t) => t.id === id);
  if (!tab) return;
  const c = bridge();
  const patch = (p: Partial<PreviewTab>) => setPreviewTabs((tabs) => tabs.map((t) => (t.id === id ? { ...t, ...p } : t)));
  try {
    const result =
      tab.kind === "image"
        ? await c.previewAttachment(tab.path)
        : tab.kind === "asset"
          ? await c.previewArtifact(tab.path)
          : await c.previewWorkspaceFile(tab.path, tab.line ?? 0);
    patch({ loading: false, error: undefined, result });
  } catch (err) {
    patch({ loading: false, error: errorText(err) || FAILED[tab.kind], result: undefined });
  }
}

export function openPreview(path: string, opts: { line?: number; diff?: string } = {}): void {
  if (path.startsWith("browser://") || path.startsWith("capture://")) return;
  openPanel();
  const { tabs, tab } = openTab(previewTabs(), path, Date.now(), opts);
  setPreviewTabs(tabs);
  setActiveTabId(tab.id);
  if (tab.loading || tab.kind === "file") {
    setPreviewTabs((all) => all.map((t) => (t.id === tab.id ? { ...t, loading: true } : t)));
    void load(tab.id);
  }
}

export function refreshPreview(id: string): void {
  setPreviewTabs((all) => all.map((t) => (t.id === id ? { ...t, loading: true } : t)));
  void load(id);
}

export function closePreview(id: string): void {
  const rest = previewTabs().filter((t) => t.id !== id);
  setPreviewTabs(rest);
  if (activeTabId() === id) setActiveTabId(rest.length ? rest[rest.length - 1].id : "");
}

export function selectPreview(id: string): void {
  setActiveTabId(id);
  setPreviewTabs((all) => all.map((t) => (t.id === id ? { ...t, usedAt: Date.now() } : t)));
}

// Hover images: one call per path at a time; failures are not kept.
const hoverURLs = new Map<string, Promise<string>>();
export function hoverImageURL(path: string): Promise<string> {
  const key = path.trim().toLowerCase();
  let p = hoverURLs.get(key);
  if (!p) {
    p = bridge()
      .previewAttachment(path)
      .then((r: { url?: string }) => String(r?.url ?? ""));
    hoverURLs.set(key, p);
    p.catch(() => hoverURLs.delete(key));
  }
  return p;
}

// The clipboard's image stored as a pasted one; null when it holds none.
export const clipboardImage = async (): Promise<AttachmentItem | null> => {
  const rec = (await bridge().importClipboardImage()) as AttachmentItem | null;
  return rec && typeof rec.path === "string" && rec.path ? rec : null;
};
export const clipboardFilePaths = async (): Promise<string[]> => ((await bridge().readClipboardFilePaths()) ?? []) as string[];
export const writeClipboard = (text: string) => bridge().writeClipboardText(text);

// Files as data: each over the limit or failing is reported, the rest imported.
export async function importFiles(files: File[]): Promise<{ added: AttachmentItem[]; errors: string[] }> {
  const added: AttachmentItem[] = [];
  const errors: string[] = [];
  for (const f of files.filter((x) => x.size > 0)) {
    try {
      if (f.size > IMPORT_LIMIT_BYTES) throw new Error("附件超过 20MB 限制");
      const data = await new Promise<string>((resolve, reject) => {
        const r = new FileReader();
        r.onload = () => resolve(String(r.result ?? ""));
        r.onerror = () => reject(r.error ?? new Error("导入附件失败"));
        r.readAsDataURL(f);
      });
      const base64 = data.slice(data.indexOf(",") + 1);
      const rec = (await bridge().importAttachment(f.name || "attachment", f.type || "application/octet-stream", base64)) as AttachmentItem | null;
      if (!rec || typeof rec.path !== "string" || !rec.path.trim()) throw new Error("附件导入服务未返回有效文件路径");
      added.push(rec);
    } catch (err) {
      errors.push(`${f.name}: ${errorText(err) || "导入附件失败"}`);
    }
  }
  return { added, errors };
}
