import { describe, expect, it } from "vitest";
import {
  activeIdentity,
  clampPreviewWidth,
  DEFAULT_LAYOUT,
  KEYS,
  type Layout,
  LayoutError,
  LayoutStore,
  presetLayout,
} from "./layouts";

class MemoryStorage implements Storage {
  map = new Map<string, string>();
  refuse = false;
  get length() {
    return this.map.size;
  }
  clear() {
    this.map.clear();
  }
  getItem(k: string) {
    if (this.refuse) throw new Error("denied");
    return this.map.get(k) ?? null;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  setItem(k: string, v: string) {
    if (this.refuse) throw new Error("denied");
    this.map.set(k, v);
  }
}

function fixture() {
  const storage = new MemoryStorage();
  let n = 0;
  const store = new LayoutStore({ storage, uuid: () => `id-${++n}`, now: () => new Date("2026-12-13T09:00:00Z") });
  return { storage, store };
}

const kindOf = (fn: () => unknown) => {
  try {
    fn();
  } catch (e) {
    return e instanceof LayoutError ? e.kind : "other";
  }
  return "none";
};

describe("preferences", () => {
  it.each([
    [300, 300],
    [9000, 720],
    [10, 240],
    [300.6, 301],
    ["x", 448],
    [Number.NaN, 448],
  ])("preview width %j clamps to %d", (v, want) => expect(clampPreviewWidth(v)).toBe(want));

  it("limits the width by the window", () => expect(clampPreviewWidth(700, 900)).toBe(540));

  it("reads stored values with their fallbacks", () => {
    const { storage, store } = fixture();
    storage.setItem(KEYS.previewWidth, "9000");
    storage.setItem(KEYS.treeRatio, "1");
    storage.setItem(KEYS.sidebarHidden, "true");
    expect(store.preferences()).toEqual({
      sidebarHidden: true,
      sidebarCollapsed: false,
      previewOpen: false,
      previewWidth: 720,
      treeRatio: 0.33,
    });
    storage.map.delete(KEYS.previewWidth);
    expect(store.preferences().previewWidth).toBe(448);
  });

  it("ignores a storage that refuses writes", () => {
    const { storage, store } = fixture();
    storage.refuse = true;
    expect(() => store.writePreferences(DEFAULT_LAYOUT)).not.toThrow();
    expect(kindOf(() => store.save("a", DEFAULT_LAYOUT))).toBe("storage");
  });
});

describe("saved layouts", () => {
  it("trims names and refuses duplicates by width and case", () => {
    const { store } = fixture();
    const saved = store.save("  写作  ", DEFAULT_LAYOUT);
    expect(saved.name).toBe("写作");
    expect(store.selection()).toEqual({ identity: { kind: "custom", id: saved.id }, layout: DEFAULT_LAYOUT });
    expect(kindOf(() => store.save("写作", DEFAULT_LAYOUT))).toBe("exists");
    store.save("Code", DEFAULT_LAYOUT);
    expect(kindOf(() => store.save("ＣＯＤＥ", DEFAULT_LAYOUT))).toBe("exists");
    expect(store.list().map((l) => l.name)).toEqual(["写作", "Code"]);
  });

  it.each([
    ["", "invalid-name"],
    ["   ", "invalid-name"],
    ["a\nb", "invalid-name"],
    ["x".repeat(61), "invalid-name"],
    ["😀".repeat(60), "none"],
  ])("name %j -> %s", (name, want) => {
    const { store } = fixture();
    expect(kindOf(() => store.save(name, DEFAULT_LAYOUT))).toBe(want);
  });

  it("renames ignoring the entry itself, deletes, and reports missing entries", () => {
    const { store } = fixture();
    const a = store.save("A", DEFAULT_LAYOUT);
    store.save("B", DEFAULT_LAYOUT);
    expect(store.rename(a.id, " a ").name).toBe("a");
    expect(kindOf(() => store.rename(a.id, "b"))).toBe("exists");
    store.remove(a.id);
    expect(kindOf(() => store.remove(a.id))).toBe("not-found");
    expect(kindOf(() => store.find(a.id))).toBe("not-found");
    expect(store.list().map((l) => l.name)).toEqual(["B"]);
  });

  it.each([
    ["not JSON", "{"],
    ["another version", JSON.stringify({ version: 2, layouts: [] })],
    [
      "a repeated id",
      JSON.stringify({
        version: 1,
        layouts: ["x", "y"].map((name) => ({ id: "same", name, layout: DEFAULT_LAYOUT, createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" })),
      }),
    ],
    [
      "a bad layout",
      JSON.stringify({
        version: 1,
        layouts: [{ id: "i", name: "n", layout: { ...DEFAULT_LAYOUT, previewWidth: 9000 }, createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" }],
      }),
    ],
  ])("a corrupt list (%s) fails to read and is never overwritten", (_l, raw) => {
    const { storage, store } = fixture();
    storage.setItem(KEYS.customLayouts, raw);
    expect(kindOf(() => store.list())).toBe("read");
    expect(kindOf(() => store.save("new", DEFAULT_LAYOUT))).toBe("read");
    expect(storage.getItem(KEYS.customLayouts)).toBe(raw);
  });
});

describe("active identity", () => {
  const stored = { previewWidth: 500, treeRatio: 0.4 };
  it("finds the first matching preset without a selection", () => {
    expect(activeIdentity(presetLayout("standard", stored), null, [], stored)).toEqual({ kind: "builtin", id: "standard" });
    expect(activeIdentity(presetLayout("focus", stored), null, [], stored)).toEqual({ kind: "builtin", id: "focus" });
  });

  it("is adjusted after a hand resize and back when a layout matches again", () => {
    const { store } = fixture();
    const files = presetLayout("files", stored);
    store.select({ identity: { kind: "builtin", id: "files" }, layout: files });
    const resized: Layout = { ...files, previewWidth: 600 };
    expect(activeIdentity(resized, store.selection(), [], stored)).toBeNull();
    const nearly = { ...files, treeRatio: files.treeRatio + 1e-7 };
    expect(activeIdentity(nearly, store.selection(), [], stored)).toEqual({ kind: "builtin", id: "files" });
  });

  it("drops a custom identity whose layout was deleted or cannot be read", () => {
    const { store } = fixture();
    const saved = store.save("Mine", { ...DEFAULT_LAYOUT, terminalOpen: true });
    const current = saved.layout;
    expect(activeIdentity(current, store.selection(), store.list(), stored)).toEqual({ kind: "custom", id: saved.id });
    expect(activeIdentity(current, store.selection(), null, stored)).toBeNull();
    store.remove(saved.id);
    expect(activeIdentity(current, store.selection(), store.list(), stored)).toBeNull();
  });
});
