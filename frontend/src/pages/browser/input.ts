// Streamed mode: the user's input on the frame image, as kyn-core's input events.

import type { FrameMeta } from "./state";

export interface Point {
  x: number;
  y: number;
}

// From a point on the displayed image to page coordinates; null when a size is unknown.
export function mapToPage(
  x: number,
  y: number,
  image: { naturalWidth: number; displayWidth: number },
  meta: FrameMeta,
): Point | null {
  if (!image.naturalWidth || !image.displayWidth || !meta.deviceWidth) return null;
  const r = image.naturalWidth / image.displayWidth;
  const s = meta.deviceWidth / image.naturalWidth;
  const scale = meta.pageScaleFactor || 1;
  const dx = x * r * s;
  const dy = y * r * s;
  return { x: dx / scale + meta.scrollX, y: (dy - meta.offsetTop) / scale + meta.scrollY };
}

export interface Modifiers {
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function modifierBits(e: Modifiers): number {
  return (e.altKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.metaKey ? 4 : 0) | (e.shiftKey ? 8 : 0);
}

export function buttonName(button: number): "left" | "middle" | "right" {
  return button === 2 ? "right" : button === 1 ? "middle" : "left";
}

// Only the primary and the secondary button press on the page.
export const startsPress = (button: number) => button === 0 || button === 2;

export type InputEvent = Record<string, unknown> & { kind: string };

export function mouseEvent(
  action: "press" | "release" | "move",
  at: Point,
  e: Modifiers & { button: number; detail: number },
): InputEvent {
  const out: InputEvent = { kind: "mouse", action, x: at.x, y: at.y, modifiers: modifierBits(e) };
  if (action !== "move") {
    out.button = buttonName(e.button);
    out.click_count = Math.max(1, e.detail || 0);
  }
  return out;
}

export function wheelEvent(at: Point, dx: number, dy: number, e: Modifiers): InputEvent | null {
  if (dx === 0 && dy === 0) return null;
  return { kind: "wheel", x: at.x, y: at.y, delta_x: dx, delta_y: dy, modifiers: modifierBits(e) };
}

interface KeyLike extends Modifiers {
  key: string;
  code: string;
  keyCode: number;
}

// A printable key with nothing but Shift: the page types it on key down.
const typesText = (e: KeyLike) => [...e.key].length === 1 && !e.altKey && !e.ctrlKey && !e.metaKey;

// null when the key needs no event (the key up of a typed character).
export function keyEvent(action: "down" | "up", e: KeyLike): InputEvent | null {
  if (action === "up" && typesText(e)) return null;
  const out: InputEvent = {
    kind: "key",
    action,
    key: e.key,
    code: e.code,
    key_code: e.keyCode,
    modifiers: modifierBits(e),
  };
  if (action === "down" && typesText(e)) out.text = e.key;
  return out;
}

// Cmd or Ctrl with C or V, without Alt: the panel's own copy and paste.
export function clipboardShortcut(e: KeyLike): "copy" | "paste" | null {
  if (!(e.metaKey || e.ctrlKey) || e.altKey) return null;
  const k = e.key.toLowerCase();
  return k === "c" ? "copy" : k === "v" ? "paste" : null;
}

export function compositionEvent(phase: "update" | "end", text: string): InputEvent | null {
  if (phase === "update") {
    if (!text) return null;
    const n = text.length;
    return { kind: "ime", action: "set", value: text, selection_start: n, selection_end: n };
  }
  return text ? { kind: "text", value: text } : { kind: "ime", action: "clear" };
}

// Moves: one per 40 ms while a button is held or in pick mode, else one per 50 ms.
export function createMoveThrottle(now: () => number = () => performance.now()) {
  let last = -Infinity;
  return (dragging: boolean): boolean => {
    const gap = dragging ? 40 : 50;
    const t = now();
    if (t - last < gap) return false;
    last = t;
    return true;
  };
}

// Take-over comes first while the agent drives or asks for it.
export const needsTakeover = (controlMode: string) => controlMode === "ai_active" || controlMode === "confirm_pending";
