// The file tree's loader: listings by folder, a debounced root reload after a
// workspace change, and answers for an earlier workspace dropped.

import type { DirectoryListing } from "../../bridge/bound";
import type { Json } from "../../bridge/state";

export const ROOT_DELAY_MS = 600;
export const RELOAD_WINDOW_MS = 5_000;

export type Lister = (path: string) => Promise<DirectoryListing>;

export interface TreeSink {
  setListing: (folder: string, listing: DirectoryListing) => void;
  setLoading: (on: boolean) => void;
  setUnavailable: (on: boolean) => void;
  setError: (text: string) => void;
  reset: () => void;
}

export const childPath = (parent: string, name: string) => (parent ? `${parent}/${name}` : name);
export const rowIndent = (level: number) => 8 + 14 * level;

export function listingError(err: unknown, path: string): string {
  const msg = err instanceof Error ? err.message : typeof err === "string" ? err : (err as Json)?.message;
  return typeof msg === "string" && msg ? msg : `读取目录失败：${path}`;
}

export function createTreeLoader(list: Lister, sink: TreeSink, now: () => number = Date.now) {
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let changedAt = -Infinity;

  const load = async (folder: string) => {
    const gen = generation;
    if (!folder) sink.setLoading(true);
    try {
      const listing = await list(folder);
      if (gen !== generation) return;
      if (listing?.unavailable) sink.setUnavailable(true);
      sink.setListing(folder, { ...listing, entries: listing?.entries ?? [] });
    } catch (err) {
      if (gen === generation) sink.setError(listingError(err, folder));
    } finally {
      if (gen === generation && !folder) sink.setLoading(false);
    }
  };
  const scheduleRoot = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      void load("");
    }, ROOT_DELAY_MS);
  };

  return {
    // A new active workspace: everything listed before is forgotten.
    workspaceChanged() {
      generation++;
      changedAt = now();
      sink.reset();
      scheduleRoot();
    },
    // A fresh snapshot shortly after a workspace change may bring the folder into being.
    snapshotChanged() {
      if (now() - changedAt <= RELOAD_WINDOW_MS) scheduleRoot();
    },
    expand(folder: string) {
      return load(folder);
    },
    dispose() {
      if (timer) clearTimeout(timer);
      generation++;
    },
  };
}
