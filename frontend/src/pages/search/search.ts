// The palette's search controller: debounced runs, the back end's hits followed
// by local capture and command hits, answers of earlier runs dropped.

import type { Json } from "../../bridge/state";
import { t } from "../../i18n/translate";

export const SEARCH_DELAY_MS = 180;
export const SNIPPET_CHARS = 160;

export interface PaletteHit {
  kind: string;
  id: string;
  title: string;
  detail?: string;
  snippet?: string;
  command?: string;
  path?: string;
  sessionId?: string;
  messageId?: string;
  workspace?: string;
}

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

  const run = async (raw: string) => {
    const query = (raw ?? "").trim();
    const mine = ++runs;
    if (!query) {
      sink.setHits([]);
      sink.setTruncated(false);
      sink.setLoading(false);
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
    } catch (err) {
      if (mine !== runs) return;
      sink.setHits(local);
      sink.setTruncated(false);
      const msg = err instanceof Error ? err.message : (err as Json)?.message;
      sink.setError(typeof msg === "string" && msg ? msg : "全局搜索失败");
    } finally {
      if (mine === runs) sink.setLoading(false);
    }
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
    dispose() {
      if (timer) clearTimeout(timer);
      runs++;
    },
  };
}
