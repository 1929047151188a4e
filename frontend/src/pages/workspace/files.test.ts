// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DirectoryListing } from "../../bridge/bound";
import { createTreeLoader } from "./files";

function sink() {
  const listed: Record<string, DirectoryListing> = {};
  const s = {
    listed,
    loading: false,
    unavailable: false,
    error: "",
    resets: 0,
    setListing: (f: string, l: DirectoryListing) => (listed[f] = l),
    setLoading: (on: boolean) => (s.loading = on),
    setUnavailable: (on: boolean) => (s.unavailable = on),
    setError: (t: string) => (s.error = t),
    reset: () => s.resets++,
  };
  return s;
}

describe("file tree loader", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("two workspace switches within 600 ms list the root once", async () => {
    const list = vi.fn(async (_p: string) => ({ path: "/b", entries: [] }));
    const s = sink();
    const loader = createTreeLoader(list, s, () => Date.now());
    loader.workspaceChanged();
    await vi.advanceTimersByTimeAsync(300);
    loader.workspaceChanged();
    await vi.advanceTimersByTimeAsync(599);
    expect(list).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(list).toHaveBeenCalledTimes(1);
    expect(list).toHaveBeenCalledWith("");
  });

  it("drops an answer for the earlier workspace", async () => {
    let release: (l: DirectoryListing) => void = () => {};
    const list = vi.fn((_p: string) => new Promise<DirectoryListing>((r) => (release = r)));
    const s = sink();
    const loader = createTreeLoader(list, s);
    void loader.expand("src");
    loader.workspaceChanged();
    release({ path: "/a/src", entries: [{ name: "old.ts", isDir: false, size: 1, modTime: "" }] });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.listed.src).toBeUndefined();
  });

  it("reports unavailable roots and failures with the path", async () => {
    const s = sink();
    const loader = createTreeLoader(async (p) => {
      if (p === "") return { path: "/gone", entries: [], unavailable: true };
      throw {};
    }, s);
    loader.workspaceChanged();
    await vi.advanceTimersByTimeAsync(600);
    expect(s.unavailable).toBe(true);
    await loader.expand("docs");
    expect(s.error).toBe("读取目录失败：docs");
  });

  it("reloads the root on a snapshot only within 5 s of a workspace change", async () => {
    let now = 0;
    const list = vi.fn(async () => ({ path: "/a", entries: [] }));
    const loader = createTreeLoader(list, sink(), () => now);
    loader.workspaceChanged();
    await vi.advanceTimersByTimeAsync(600);
    now = 4_000;
    loader.snapshotChanged();
    await vi.advanceTimersByTimeAsync(600);
    now = 6_000;
    loader.snapshotChanged();
    await vi.advanceTimersByTimeAsync(600);
    expect(list).toHaveBeenCalledTimes(2);
  });
});
