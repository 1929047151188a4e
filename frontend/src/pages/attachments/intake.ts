// How files reach the composer: the picker, a paste, a drop inside the page and
// the desktop's native drop (which arrives as an event with paths).
import { onCleanup, onMount } from "solid-js";
import { errorText } from "../../bridge/errors";
import { hasDesktopRuntime, hasWebRuntime, subscribe } from "../../bridge/runtime";
import { fileURLPaths, itemsFromPaths, mergeAttachments, type AttachmentItem } from "./model";
import { clipboardFilePaths, clipboardImage, importFiles } from "./store";

export const FILES_DROPPED_EVENT = "kyn:composer:files-dropped";

function desktop(): boolean {
  return !hasWebRuntime() && hasDesktopRuntime();
}

function pastedFiles(data: DataTransfer): File[] {
  const seen = new Set<File>();
  for (const item of Array.from(data.items ?? [])) {
    const f = item.kind === "file" ? item.getAsFile() : null;
    if (f && f.size > 0) seen.add(f);
  }
  for (const f of Array.from(data.files ?? [])) if (f.size > 0) seen.add(f);
  return [...seen];
}

export function useComposerIntake(list: () => AttachmentItem[], setList: (l: AttachmentItem[]) => void, showError: (text: string) => void) {
  const add = (items: AttachmentItem[]) => items.length && setList(mergeAttachments(list(), items));
  const importData = async (files: File[]) => {
    const r = await importFiles(files);
    add(r.added);
    if (r.errors.length) showError(r.errors.join("\n"));
  };

  onMount(() => {
    const off = subscribe(FILES_DROPPED_EVENT, (ev) => {
      const paths = ev.data?.paths;
      if (Array.isArray(paths) && paths.length) add(itemsFromPaths(paths));
    });
    onCleanup(off);
  });

  const pick = async (picker: () => Promise<unknown>) => {
    try {
      const r = (await picker()) as { paths?: unknown[]; cancelled?: boolean } | null;
      if (!r || r.cancelled || !Array.isArray(r.paths)) return;
      add(itemsFromPaths(r.paths));
    } catch (err) {
      if ((err as { name?: string })?.name === "CancelError") return;
      showError(errorText(err) || "选择附件失败");
    }
  };

  const onPaste = async (e: ClipboardEvent) => {
    const data = e.clipboardData;
    if (!data) return;
    const files = pastedFiles(data);
    const urls = fileURLPaths([data.getData("text/uri-list"), data.getData("public.file-url")].filter(Boolean).join("\n"));
    // The desktop's web view hands the page nothing of a copied image: no type, no file.
    if (!files.length && !urls.length && !Array.from(data.types ?? []).length && desktop()) {
      e.preventDefault();
      try {
        const image = await clipboardImage();
        if (image) add([image]);
      } catch {
        showError("读取剪贴板中的图片失败");
      }
      return;
    }
    if (!files.length && !urls.length) return;
    e.preventDefault();
    if (desktop()) {
      try {
        const paths = await clipboardFilePaths();
        if (paths.length) return void add(itemsFromPaths(paths));
      } catch (err) {
        return showError(errorText(err));
      }
    }
    if (files.length) return importData(files);
    if (desktop()) add(itemsFromPaths(urls));
  };

  const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
  const onDragOver = (e: DragEvent) => carriesFiles(e) && e.preventDefault();
  const onDrop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    // The desktop's native drop delivers the paths itself.
    if (!desktop()) void importData(Array.from(e.dataTransfer?.files ?? []).filter((f) => f.size > 0));
  };

  return { pick, onPaste, onDragOver, onDrop };
}
