import { createMemo, createSignal, For } from "solid-js";
import { layer } from "../../app/layer";
import { matchesQuery, type PaletteEntry } from "./palette";
import "../search/search.css";

// A filterable list of commands; Enter or a click chooses one.
export function CommandPalette(props: { entries: PaletteEntry[]; onChoose: (e: PaletteEntry) => void; onClose: () => void }) {
  const [query, setQuery] = createSignal("");
  const [at, setAt] = createSignal(0);
  const shown = createMemo(() => props.entries.filter((e) => matchesQuery(e, query())));
  let input: HTMLInputElement | undefined;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setAt(Math.min(at() + 1, shown().length - 1));
    else if (e.key === "ArrowUp") setAt(Math.max(at() - 1, 0));
    else if (e.key === "Enter" && shown()[at()]) props.onChoose(shown()[at()]);
    else return;
    e.preventDefault();
  };
  return (
    <div class="palette" role="dialog" aria-label="搜索或运行命令" ref={(el) => layer(el, { close: () => props.onClose(), initial: "input" })}>
      <input
        ref={input}
        placeholder="搜索或运行命令"
        value={query()}
        onInput={(e) => {
          setQuery(e.currentTarget.value);
          setAt(0);
        }}
        onKeyDown={onKey}
      />
      <ul class="palette__list" role="listbox">
        <For each={shown()}>
          {(e, i) => (
            <li
              role="option"
              aria-selected={i() === at()}
              class="palette__item"
              data-command={e.command}
              onPointerEnter={() => setAt(i())}
              onClick={() => props.onChoose(e)}
            >
              <span class="palette__label">{e.label}</span>
              <span class="palette__desc">{e.description}</span>
            </li>
          )}
        </For>
      </ul>
    </div>
  );
}
