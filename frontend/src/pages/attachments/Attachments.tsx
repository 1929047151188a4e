// Composer pills, message chips and the image card shown while hovering them.
import { File as FileIcon, Image as ImageIcon, X } from "lucide-solid";
import { createSignal, For, onCleanup, Show } from "solid-js";
import { Portal } from "solid-js/web";
import { hoverCardPlacement, isImagePath, removeAttachment, type AttachmentItem } from "./model";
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
                disabled={!image()}
                data-tip={image() ? `查看图片 ${a.name}` : a.path}
                onClick={() => openPreview(a.path)}
                onMouseEnter={(e) => image() && hover.enter(e.currentTarget, a.path)}
                onMouseLeave={hover.leave}
              >
                {image() ? <ImageIcon size={13} /> : <FileIcon size={13} />}
                <span>{a.name}</span>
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

export function AttachmentChip(props: { item: { name?: string; path?: string } }) {
  const path = () => String(props.item.path ?? "");
  const name = () => String(props.item.name || path());
  const hover = useHoverCard();
  return (
    <Show
      when={isImagePath(path())}
      fallback={
        <li class="attachment-chip" title={path()}>
          <FileIcon size={13} />
          <span>{name()}</span>
        </li>
      }
    >
      <li class="attachment-chip">
        <button
          type="button"
          data-tip={`查看图片 ${name()}`}
          aria-label={`查看图片 ${name()}`}
          onClick={() => openPreview(path())}
          onMouseEnter={(e) => hover.enter(e.currentTarget, path())}
          onMouseLeave={hover.leave}
        >
          <ImageIcon size={13} />
          <span>{name()}</span>
        </button>
        {hover.view()}
      </li>
    </Show>
  );
}
