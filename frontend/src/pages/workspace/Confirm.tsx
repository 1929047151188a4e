import { layer } from "../../app/layer";

// A question before a destructive step; the first button confirms.
export function Confirm(props: { title: string; message: string; confirm: string; onConfirm: () => void; onCancel: () => void }) {
  return (
    <div class="dialog-backdrop" role="presentation">
      <div class="dialog dialog--danger" role="alertdialog" aria-modal="true" aria-label={props.title} ref={(el) => layer(el, { close: () => props.onCancel(), modal: true })}>
        <h3>{props.title}</h3>
        <p>{props.message}</p>
        <div class="dialog__actions">
          <button type="button" class="danger" data-action="confirm" onClick={props.onConfirm}>
            {props.confirm}
          </button>
          <button type="button" onClick={props.onCancel}>
            取消
          </button>
        </div>
      </div>
    </div>
  );
}
