import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type RuntimeModule, setRuntimeLoader } from "../../bridge/runtime";
import type { AttachmentItem } from "./model";
import { FILES_DROPPED_EVENT, useComposerIntake } from "./intake";
import { connectAttachments } from "./store";

// A paste as the desktop's web view delivers it: with the types and files it names.
function paste(types: string[], text = "") {
  const e = new Event("paste", { cancelable: true }) as ClipboardEvent;
  Object.defineProperty(e, "clipboardData", {
    value: { types, items: [], files: [], getData: (t: string) => (types.includes(t) ? text : "") },
  });
  return e;
}

function intake() {
  let list: AttachmentItem[] = [];
  const errors: string[] = [];
  const api = createRoot(() => useComposerIntake(() => list, (l) => (list = l), (t) => errors.push(t)));
  return { api, list: () => list, errors };
}

describe("pasting an image the web view hands no data of", () => {
  beforeEach(() => ((window as any)._wails = { invoke: () => {} }));
  afterEach(() => delete (window as any)._wails);

  it("asks the desktop for the clipboard's image and adds it", async () => {
    const importClipboardImage = vi.fn(async () => ({ name: "clipboard-image.png", path: "/cache/1/clipboard-image.png", kind: "image" }));
    connectAttachments({ importClipboardImage } as any, () => {});
    const t = intake();
    const e = paste([]);
    await t.api.onPaste(e);
    expect(e.defaultPrevented).toBe(true);
    expect(t.list().map((a) => a.path)).toEqual(["/cache/1/clipboard-image.png"]);
    expect(t.errors).toEqual([]);
  });

  it.each([
    ["no image either: nothing happens", async () => null, []],
    ["the desktop could not read it: said in the page's words", async () => Promise.reject(new Error("could not read the clipboard image")), ["读取剪贴板中的图片失败"]],
  ])("%s", async (_name, answer, errors) => {
    connectAttachments({ importClipboardImage: vi.fn(answer) } as any, () => {});
    const t = intake();
    await t.api.onPaste(paste([]));
    expect(t.list()).toEqual([]);
    expect(t.errors).toEqual(errors);
  });

  it("leaves a text paste to the field", async () => {
    const importClipboardImage = vi.fn();
    connectAttachments({ importClipboardImage } as any, () => {});
    const t = intake();
    const e = paste(["text/plain"], "hello");
    await t.api.onPaste(e);
    expect(e.defaultPrevented).toBe(false);
    expect(importClipboardImage).not.toHaveBeenCalled();
  });
});

describe("the desktop's native drop", () => {
  type Listener = (ev: { name: string; data: unknown }) => void;
  let listeners: Listener[] = [];
  beforeEach(() => {
    listeners = [];
    (window as any)._wails = { invoke: () => {} };
    const rt = {
      Events: {
        On: (name: string, fn: Listener) => {
          if (name === FILES_DROPPED_EVENT) listeners.push(fn);
          return () => {};
        },
      },
    };
    setRuntimeLoader(async () => rt as unknown as RuntimeModule);
  });
  afterEach(() => {
    setRuntimeLoader(null);
    delete (window as any)._wails;
  });
  const drop = (data: unknown) => listeners.forEach((fn) => fn({ name: FILES_DROPPED_EVENT, data }));

  it("adds the paths the event carries and nothing from members it does not carry", async () => {
    const t = intake();
    await vi.waitFor(() => expect(listeners).toHaveLength(1));
    drop({ files: ["/w/ignored.txt"] });
    expect(t.list()).toEqual([]);
    drop({ paths: ["/w/notes.md"] });
    expect(t.list().map((a) => a.path)).toEqual(["/w/notes.md"]);
  });
});
