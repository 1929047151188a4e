// Composer pills, message chips and the image card shown while hovering them.
import { File as FileIcon, Image as ImageIcon, X } from "lucide-solid";
import { createSignal, For, onCleanup, Show } from "solid-js";
import { Portal } from "solid-js/web";
import { attachmentDisplayName, hoverCardPlacement, isImagePath, removeAttachment, type AttachmentItem } from "./model";
import { hoverImageURL, openPreview } from "./store";
import "./attachments.css";

// Hover state for one chip: a newer hover or leaving drops a late answer.
function useHoverCard() {
  const [card, setCard] = createSignal<{ url: string; left: number; top: number; width: number; above: boolean } | null>(null);
  let seq = 0;
  const enter = (el: HTMLElement, path: string) => {
    const mine = ++seq;
    hoverImageURL(path).then(
      (url) => {
        if (mine !== seq || !url) return;
        const r = el.getBoundingClientRect();
        setCard({ url, ...hoverCardPlacement(r, { width: window.innerWidth, height: window.innerHeight }) });
      },
      () => mine === seq && setCard(null),
    );
  };
  const leave = () => {
    seq++;
    setCard(null);
  };
  onCleanup(leave);
  const view = () => (
    <Show when={card()}>
      {(c) => (
        <Portal>
          <div
            class="attachment-hover"
            style={{ left: `${c().left}px`, top: `${c().top}px`, width: `${c().width}px`, transform: c().above ? "translateY(-100%)" : "none" }}
          >
            <img src={c().url} alt="" />
          </div>
        </Portal>
      )}
    </Show>
  );
  return { enter, leave, view };
}

export function AttachmentPills(props: { items: AttachmentItem[]; setItems: (items: AttachmentItem[]) => void }) {
  return (
    <ul class="attachment-pills composer__attachments">
      <For each={props.items}>
        {(a) => {
          const hover = useHoverCard();
          const image = () => isImagePath(a.path);
          return (
            <li class="attachment-pill" title={a.path} data-path={a.path}>
              <button
                type="button"
                class="attachment-pill__open"
                data-tip={image() ? `查看图片 ${a.name}` : `预览 · ${a.name}`}
                aria-label={image() ? `查看图片 ${a.name}` : `预览 · ${a.name}`}
                onClick={() => openPreview(a.path)}
                onMouseEnter={(e) => image() && hover.enter(e.currentTarget, a.path)}
                onMouseLeave={hover.leave}
              >
                {image() ? <ImageIcon size={13} /> : <FileIcon size={13} />}
                <span translate="no">{a.name}</span>
              </button>
              <button
                type="button"
                class="attachment-pill__remove"
                data-tip="删除附件"
                aria-label={`删除附件 ${a.name}`}
                onClick={() => props.setItems(removeAttachment(props.items, a.path))}
              >
                <X size={12} />
              </button>
              {hover.view()}
            </li>
          );
        }}
      </For>
    </ul>
  );
}

export function AttachmentChip(props: { item: { name?: string; path?: string; originalPath?: string } }) {
  const path = () => String(props.item.path ?? "");
  const name = () => attachmentDisplayName(props.item);
  const image = () => isImagePath(path());
  const label = () => (image() ? `查看图片 ${name()}` : `预览 · ${name()}`);
  const hover = useHoverCard();
  return (
    <li class="attachment-chip" title={path()}>
      <button
        type="button"
        data-tip={label()}
        aria-label={label()}
        onClick={() => openPreview(path())}
        onMouseEnter={(e) => image() && hover.enter(e.currentTarget, path())}
        onMouseLeave={hover.leave}
      >
        {image() ? <ImageIcon size={13} /> : <FileIcon size={13} />}
        <span translate="no">{name()}</span>
      </button>
      {hover.view()}
    </li>
  );
}
