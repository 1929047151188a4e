import { type Accessor, createSignal, For, onCleanup, onMount, type Setter, Show } from "solid-js";
import { layer } from "../app/layer";
import {
  activeIdentity,
  KEYS,
  type Layout,
  layoutErrorText,
  type LayoutStore,
  PRESET_ORDER,
  PRESET_TEXT,
  type PresetId,
  presetLayout,
  type SavedLayout,
  validTreeRatio,
} from "./layouts";

interface Props {
  store: LayoutStore;
  layout: Accessor<Layout>;
  setLayout: Setter<Layout>;
  open: Accessor<boolean>;
  setOpen: Setter<boolean>;
  language: Accessor<"zh" | "en">;
}

type Editor = { mode: "save" | "rename" | "delete"; entry?: SavedLayout } | null;

// Applies a preset or a saved layout to the live panels and announces it.
export function applyLayout(
  store: LayoutStore,
  setLayout: (l: Layout) => void,
  target: { preset: PresetId } | { saved: SavedLayout },
): Layout {
  const stored = store.preferences();
  const next = "preset" in target ? presetLayout(target.preset, stored) : { ...target.saved.layout };
  store.writePreferences(next, window.innerWidth);
  if (validTreeRatio(next.treeRatio))
    window.dispatchEvent(new CustomEvent("kyn:preview-tree-ratio-changed", { detail: next.treeRatio }));
  setLayout(next);
  window.dispatchEvent(
    new CustomEvent("kyn:workbench-layout-applied", {
      detail: {
        layout: next,
        preset: "preset" in target ? target.preset : undefined,
        previewView: "preset" in target ? "files" : "keep",
      },
    }),
  );
  if ("preset" in target) store.select({ identity: { kind: "builtin", id: target.preset }, layout: next });
  else store.select({ identity: { kind: "custom", id: target.saved.id }, layout: next });
  return next;
}

export function LayoutMenu(props: Props) {
  const [saved, setSaved] = createSignal<SavedLayout[] | null>(null);
  const [listError, setListError] = createSignal("");
  const [editor, setEditor] = createSignal<Editor>(null);
  const [name, setName] = createSignal("");
  const [editorError, setEditorError] = createSignal("");
  let moreButton: HTMLButtonElement | undefined;

  const reload = () => {
    try {
      setSaved(props.store.list());
      setListError("");
    } catch (err) {
      setSaved(null);
      setListError(layoutErrorText(err, props.language()));
    }
  };
  onMount(() => {
    reload();
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === KEYS.customLayouts) reload();
    };
    window.addEventListener("storage", onStorage);
    onCleanup(() => window.removeEventListener("storage", onStorage));
  });

  const identity = () => activeIdentity(props.layout(), props.store.selection(), saved(), props.store.preferences());
  const apply = (target: { preset: PresetId } | { saved: SavedLayout }) => {
    applyLayout(props.store, props.setLayout, target);
    props.setOpen(false);
  };
  const applySaved = (id: string) => {
    try {
      apply({ saved: props.store.find(id) });
    } catch (err) {
      setListError(layoutErrorText(err, props.language()));
    }
  };

  const openEditor = (e: Editor) => {
    setEditor(e);
    setName(e?.entry?.name ?? "");
    setEditorError("");
  };
  const closeEditor = () => setEditor(null);
  const submit = () => {
    const e = editor();
    if (!e) return;
    try {
      if (e.mode === "save") props.store.save(name(), props.layout());
      else if (e.mode === "rename") props.store.rename(e.entry!.id, name());
      else props.store.remove(e.entry!.id);
      reload();
      closeEditor();
    } catch (err) {
      setEditorError(layoutErrorText(err, props.language()));
    }
  };
  const disabled = () => !!listError();

  return (
    <div class="menu-anchor">
      <button type="button" ref={moreButton} aria-label="更多操作" data-tip="布局" data-action="layout-menu" onClick={() => props.setOpen(!props.open())}>
        布局
      </button>
      <Show when={props.open()}>
        <div class="menu layout-menu" role="menu" ref={(el) => layer(el, { close: () => props.setOpen(false), inside: (t) => !!moreButton?.contains(t) })}>
          <section>
            <header>
              <span>布局预设</span>
              <Show when={!identity()}>
                <span class="badge badge--info">已调整</span>
              </Show>
            </header>
            <button type="button" role="menuitemradio" aria-checked={identity()?.id === "default"} onClick={() => apply({ preset: "default" })}>
              {PRESET_TEXT.default[0]}
            </button>
            <div class="layout-menu__tiles">
              <For each={PRESET_ORDER.filter((p) => p !== "default")}>
                {(p) => (
                  <button
                    type="button"
                    role="menuitemradio"
                    class="layout-tile"
                    aria-checked={identity()?.kind === "builtin" && identity()?.id === p}
                    title={PRESET_TEXT[p][1]}
                    onClick={() => apply({ preset: p })}
                  >
                    {PRESET_TEXT[p][0]}
                  </button>
                )}
              </For>
            </div>
          </section>
          <section>
            <header>
              <span>我的布局</span>
              <button type="button" aria-label="保存当前布局" disabled={disabled()} onClick={() => openEditor({ mode: "save" })}>
                +
              </button>
            </header>
            <Show when={listError()}>
              <p class="error" data-no-translate>
                {listError()}
              </p>
              <button type="button" onClick={reload}>
                重试
              </button>
            </Show>
            <For each={saved() ?? []} fallback={<Show when={!listError()}><p class="muted">点 + 保存常用布局</p></Show>}>
              {(entry) => (
                <div class="layout-row" aria-current={identity()?.kind === "custom" && identity()?.id === entry.id}>
                  <button type="button" disabled={disabled()} onClick={() => applySaved(entry.id)}>
                    {entry.name}
                  </button>
                  <button type="button" disabled={disabled()} onClick={() => openEditor({ mode: "rename", entry })}>
                    重命名
                  </button>
                  <button type="button" disabled={disabled()} onClick={() => openEditor({ mode: "delete", entry })}>
                    删除
                  </button>
                </div>
              )}
            </For>
          </section>
        </div>
      </Show>
      <Show when={editor()}>
        {(e) => (
          <div class="dialog-backdrop">
            <div
              class="dialog"
              role={e().mode === "delete" ? "alertdialog" : "dialog"}
              aria-modal="true"
              ref={(el) => layer(el, { close: closeEditor, modal: true, initial: "input" })}
            >
              <h2>{e().mode === "save" ? "保存当前布局" : e().mode === "rename" ? "重命名布局" : "删除自定义布局？"}</h2>
              <Show
                when={e().mode !== "delete"}
                fallback={
                  <p>
                    <strong>{e().entry?.name}</strong> 只会删除保存的布局，当前界面不变。
                  </p>
                }
              >
                <input
                  ref={(el) => queueMicrotask(() => el.select())}
                  maxLength={120}
                  placeholder="例如：写作、代码与预览"
                  value={name()}
                  onInput={(ev) => {
                    setName(ev.currentTarget.value);
                    setEditorError("");
                  }}
                  onKeyDown={(ev) => ev.key === "Enter" && submit()}
                />
              </Show>
              <Show when={editorError()}>
                <p class="error">{editorError()}</p>
              </Show>
              <div class="dialog__actions">
                <button type="button" onClick={closeEditor}>
                  取消
                </button>
                <button type="button" onClick={submit}>
                  {e().mode === "delete" ? "删除" : "保存"}
                </button>
              </div>
            </div>
          </div>
        )}
      </Show>
    </div>
  );
}
