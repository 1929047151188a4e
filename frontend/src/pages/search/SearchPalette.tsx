// The command palette as a search box: global search hits, then local capture
// and command hits; choosing one opens what it names.

import { FileText, MessageSquare, Quote, Search, SquareTerminal } from "lucide-solid";
import { createSignal, For, onCleanup, Show } from "solid-js";
import { layer } from "../../app/layer";
import type { Client } from "../../bridge/client";
import type { Json } from "../../bridge/state";
import type { PaletteEntry } from "../automations/palette";
import { matchesQuery } from "../automations/palette";
import { isStatusText } from "../../i18n/translate";
import { Value } from "../../i18n/values";
import { UNTITLED } from "../chat/sessions";
import { createSearchController, type PaletteHit } from "./search";
import "./search.css";

const KIND_ICON: Record<string, typeof Search> = {
  session: MessageSquare,
  message: MessageSquare,
  file: FileText,
  capture: Quote,
  command: SquareTerminal,
};

export function SearchPalette(props: {
  client: Client;
  captures: () => Json[];
  entries: PaletteEntry[];
  onChooseHit: (hit: PaletteHit) => void;
  onChooseEntry: (entry: PaletteEntry) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = createSignal("");
  const [hits, setHits] = createSignal<PaletteHit[]>([]);
  const [loading, setLoading] = createSignal(false);
  const [truncated, setTruncated] = createSignal(false);
  const [error, setError] = createSignal("");
  const [at, setAt] = createSignal(0);
  const controller = createSearchController(
    {
      search: (q) => props.client.globalSearch(q),
      captures: props.captures,
      commands: () => props.entries,
    },
    { setHits: (h) => { setHits(h); setAt(0); }, setLoading, setTruncated, setError },
  );
  onCleanup(() => controller.dispose());
  // Without a query the palette lists its commands.
  const commands = () => props.entries.filter((e) => matchesQuery(e, ""));
  const searching = () => query().trim() !== "";
  const count = () => (searching() ? hits().length : commands().length);
  const choose = (i: number) => {
    if (searching()) {
      const h = hits()[i];
      if (h) props.onChooseHit(h);
    } else if (commands()[i]) {
      props.onChooseEntry(commands()[i]);
    }
  };
  let input: HTMLInputElement | undefined;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setAt(Math.min(at() + 1, count() - 1));
    else if (e.key === "ArrowUp") setAt(Math.max(at() - 1, 0));
    else if (e.key === "Enter") {
      // Enter pressed before the typed query's hits came chooses among those, not the earlier ones on screen.
      const q = query();
      if (!searching() || controller.answers(q)) choose(at());
      else void controller.settle(q).then((ready) => ready && query() === q && choose(at()));
    }
    else return;
    e.preventDefault();
  };

  return (
    <div class="palette search-palette" role="dialog" aria-label="搜索或运行命令" ref={(el) => layer(el, { close: () => props.onClose(), initial: "input" })}>
      <div class="search-palette__input">
        <Search size={14} />
        <input
          ref={input}
          placeholder="搜索会话、消息、文件、采集或命令"
          value={query()}
          onInput={(e) => {
            setQuery(e.currentTarget.value);
            setAt(0);
            controller.schedule(e.currentTarget.value);
          }}
          onKeyDown={onKey}
        />
        <Show when={loading()}>
          <span class="search-palette__loading" aria-label="搜索中">…</span>
        </Show>
      </div>
      <Show when={error()}>
        <p class="error-text search-palette__error" role="alert">{error()}</p>
      </Show>
      <ul class="palette__list" role="listbox">
        <Show
          when={searching()}
          fallback={
            <For each={commands()}>
              {(e, i) => (
                <li
                  role="option"
                  aria-selected={i() === at()}
                  class="palette__item"
                  data-command={e.command}
                  translate={e.runtime ? "no" : undefined}
                  onPointerEnter={() => setAt(i())}
                  onClick={() => props.onChooseEntry(e)}
                >
                  <span class="palette__label">{e.label}</span>
                  <span class="palette__desc">{e.description}</span>
                </li>
              )}
            </For>
          }
        >
          <For each={hits()}>
            {(h, i) => {
              const Icon = KIND_ICON[h.kind] ?? Search;
              return (
                <li role="option" aria-selected={i() === at()} class="search-hit" data-hit-kind={h.kind} data-hit-id={h.id} onPointerEnter={() => setAt(i())} onClick={() => choose(i())}>
                  <Icon size={13} />
                  <div class="search-hit__body">
                    <div class="search-hit__head">
                      {/* Names and text found in the workspace and the chats are shown as they are,
                          the back end's placeholders and status words in the page's language. */}
                      <span class="search-hit__title" translate={h.kind === "command" || h.title === UNTITLED ? undefined : "no"}>
                        {h.title}
                      </span>
                      {/* A message hit's detail is who wrote it, a value the page names. */}
                      <Show when={h.kind === "message"} fallback={<span class="search-hit__detail">{h.detail}</span>}>
                        <Value of={h.detail} class="search-hit__detail" />
                      </Show>
                    </div>
                    <Show when={h.snippet}>
                      <div class="search-hit__snippet" translate={isStatusText(String(h.snippet).replace(/[\s…]+$/, "")) ? undefined : "no"}>
                        {h.snippet}
                      </div>
                    </Show>
                  </div>
                </li>
              );
            }}
          </For>
          <Show when={!loading() && hits().length === 0}>
            <li class="muted search-palette__none">没有匹配的结果</li>
          </Show>
        </Show>
      </ul>
      <Show when={searching() && truncated()}>
        <p class="muted search-palette__more">已达搜索上限，可能还有未列出的结果；请输入更具体的关键词。</p>
      </Show>
    </div>
  );
}
