// The palette's search controller: debounced runs, the back end's hits followed
// by local capture and command hits, answers of earlier runs dropped.

import type { GlobalSearchHit } from "../../bridge/bound";
import type { Json } from "../../bridge/state";
import { t } from "../../i18n/translate";

export const SEARCH_DELAY_MS = 180;
export const SNIPPET_CHARS = 160;

// A search answer's hit, or one found in the page (a capture or a command) with what
// choosing it runs; a hit may come without detail.
export type PaletteHit = Omit<GlobalSearchHit, "detail"> & { detail?: string; command?: string };

export interface CommandEntry {
  id: string;
  label: string;
  description?: string;
  command: string;
  target?: string;
}

export function localHits(query: string, captures: Json[], commands: CommandEntry[]): PaletteHit[] {
  const q = query.toLowerCase();
  const out: PaletteHit[] = [];
  for (const c of captures ?? []) {
    const title = String(c?.title ?? ""), content = String(c?.content ?? "");
    if (!title.toLowerCase().includes(q) && !content.toLowerCase().includes(q)) continue;
    out.push({
      kind: "capture",
      id: `capture:${c.id}`,
      title: title || String(c.id),
      detail: c.sourceSessionTitle || c.workspacePath || "",
      snippet: Array.from(content).slice(0, SNIPPET_CHARS).join(""),
      command: String(c.id),
    });
  }
  for (const e of commands ?? []) {
    const fields = [e.label, t(e.label), e.description ?? "", e.command];
    if (!fields.some((f) => f.toLowerCase().includes(q))) continue;
    out.push({ kind: "command", id: `command:${e.id}`, title: e.label, detail: e.description ?? "", command: e.command, path: e.target });
  }
  return out;
}

// A page or command whose name holds the query is what the user asked for by name: it
// comes before the chats and messages that merely contain the word.
export function rankHits(query: string, remote: PaletteHit[], local: PaletteHit[]): PaletteHit[] {
  const q = query.trim().toLowerCase();
  const named = (h: PaletteHit) => h.kind === "command" && [h.title, t(h.title)].some((s) => s.toLowerCase().includes(q));
  return [...local.filter(named), ...remote, ...local.filter((h) => !named(h))];
}

export interface SearchSink {
  setHits: (hits: PaletteHit[]) => void;
  setLoading: (on: boolean) => void;
  setTruncated: (on: boolean) => void;
  setError: (text: string) => void;
}

export interface SearchSources {
  search: (query: string) => Promise<Json>;
  captures: () => Json[];
  commands: () => CommandEntry[];
}

export function createSearchController(src: SearchSources, sink: SearchSink) {
  let runs = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The query whose answer is on screen, and the run on its way.
  let shown = "";
  let pending: { query: string; done: Promise<void> } | undefined;

  const search = async (query: string, mine: number) => {
    if (!query) {
      sink.setHits([]);
      sink.setTruncated(false);
      sink.setLoading(false);
      shown = "";
      return;
    }
    sink.setLoading(true);
    const local = localHits(query.toLowerCase(), src.captures(), src.commands());
    try {
      const answer = await src.search(query);
      if (mine !== runs) return;
      const remote: PaletteHit[] = Array.isArray(answer?.hits) ? answer.hits : [];
      sink.setHits(rankHits(query, remote, local));
      sink.setTruncated(!!answer?.truncated);
      sink.setError("");
      shown = query;
    } catch (err) {
      if (mine !== runs) return;
      sink.setHits(local);
      sink.setTruncated(false);
      const msg = err instanceof Error ? err.message : (err as Json)?.message;
      sink.setError(typeof msg === "string" && msg ? msg : "全局搜索失败");
      shown = query;
    } finally {
      if (mine === runs) sink.setLoading(false);
    }
  };
  const run = (raw: string): Promise<void> => {
    const query = (raw ?? "").trim();
    const done = search(query, ++runs);
    pending = { query, done };
    return done;
  };

  return {
    run,
    schedule(query: string) {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        void run(query);
      }, SEARCH_DELAY_MS);
    },
    // Whether the hits on screen answer this query: typing runs ahead of the search.
    answers(raw: string): boolean {
      return !timer && shown === (raw ?? "").trim();
    },
    // The answer to this query, searched now if it is still waiting for its delay; true
    // once it is on screen, false if another query or closing the palette came first.
    async settle(raw: string): Promise<boolean> {
      const query = (raw ?? "").trim();
      if (timer) {
        clearTimeout(timer);
        timer = undefined;
        await run(query);
      } else if (shown !== query) {
        await (pending?.query === query ? pending.done : run(query));
      }
      return !timer && shown === query;
    },
    dispose() {
      if (timer) clearTimeout(timer);
      runs++;
      shown = "";
    },
  };
}
