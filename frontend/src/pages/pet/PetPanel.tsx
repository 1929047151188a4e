// The companion's speech bubble and its panel of controls, drawn in the main
// window or in the desktop details window.
import { AppWindow, BellOff, EyeOff, MessageSquare, MonitorUp, Power, X } from "lucide-solid";
import { Show } from "solid-js";
import { GESTURE_HINT, type PetSnapshot, STATE_TEXT } from "./model";

export function PetBubble(props: { text: string; style?: Record<string, string> }) {
  return (
    <div class="pet-bubble" role="status" style={props.style}>
      {props.text}
    </div>
  );
}

export interface PanelActions {
  back(): void;
  quiet(): void;
  hide(): void;
  disable(): void;
  collapse(): void;
  mode(): void;
}

export function PetPanel(props: {
  snapshot: PetSnapshot;
  quiet: boolean;
  desktop: boolean;
  error: string;
  storageError: boolean;
  actions: PanelActions;
  style?: Record<string, string>;
}) {
  const footer = () => props.error || (props.storageError ? "偏好未能保存" : GESTURE_HINT);
  return (
    <section class="pet-panel" style={props.style} aria-label="搭档宠物">
      <header class="pet-panel__head">
        <span class="pet-panel__state" data-state={props.snapshot.state}>
          {STATE_TEXT[props.snapshot.state]}
        </span>
        <span class="pet-panel__title">{props.snapshot.sessionTitle}</span>
        <button type="button" class="pet-panel__close" data-tip="关闭" aria-label="关闭" onClick={() => props.actions.collapse()}>
          <X size={14} />
        </button>
      </header>
      <div class="pet-panel__actions">
        <button type="button" data-action="back" disabled={!props.snapshot.sessionId} onClick={() => props.actions.back()}>
          <MessageSquare size={14} />
          <span>回到会话</span>
        </button>
        <button type="button" data-action="quiet" aria-pressed={props.quiet} onClick={() => props.actions.quiet()}>
          <BellOff size={14} />
          <span>勿扰</span>
          <Show when={props.quiet}>
            <span class="pet-panel__check">✓</span>
          </Show>
        </button>
        <button type="button" data-action="hide" onClick={() => props.actions.hide()}>
          <EyeOff size={14} />
          <span>隐藏宠物</span>
        </button>
        <button type="button" data-action="disable" onClick={() => props.actions.disable()}>
          <Power size={14} />
          <span>关闭宠物</span>
        </button>
        <button type="button" data-action="mode" onClick={() => props.actions.mode()}>
          {props.desktop ? <AppWindow size={14} /> : <MonitorUp size={14} />}
          <span>{props.desktop ? "放回 KYN" : "移到桌面"}</span>
        </button>
      </div>
      <p class="pet-panel__foot" classList={{ "pet-panel__foot--error": !!props.error || props.storageError }}>
        {footer()}
      </p>
    </section>
  );
}
