// Where the native browser draws: the panel reports its viewport rectangle, with a
// generation that grows with every change, so the host can drop stale reports.
import type { Bounds } from "../../bridge/bound";

export type HostBounds = Bounds;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const MIN_VISIBLE_PX = 8;
export const HIDDEN_KEY = "0:0:0:0:0";

let generation = 0;

export function geometryKey(rect: Rect | null, visible: boolean): string {
  if (!visible || !rect) return HIDDEN_KEY;
  return [rect.left, rect.top, rect.width, rect.height].map(Math.round).join(":") + ":1";
}

export function isReportable(rect: Rect | null, shown: boolean, modalOpen: boolean, page: boolean): boolean {
  return !!rect && shown && !modalOpen && page && rect.width > MIN_VISIBLE_PX && rect.height > MIN_VISIBLE_PX;
}

// The native view never covers what floats over the page and stays there (indicators):
// it gives up the band of its height each one takes, from the nearer edge.
export function clearOf(rect: Rect, floats: Rect[]): Rect {
  let { top, height } = rect;
  for (const f of floats) {
    const apart = f.left >= rect.left + rect.width || f.left + f.width <= rect.left || f.top >= top + height || f.top + f.height <= top;
    if (apart || f.width <= 0 || f.height <= 0) continue;
    const bottom = top + height;
    if (f.top + f.height / 2 >= top + height / 2) height = Math.max(0, f.top - top);
    else {
      top = Math.min(bottom, f.top + f.height);
      height = bottom - top;
    }
  }
  return { left: rect.left, top, width: rect.width, height };
}

// Sends a report when the key changed since the last one (or `force` is set);
// every report takes the next generation of the whole page.
export function createGeometryReporter(send: (bounds: HostBounds) => void, dpr: () => number = () => window.devicePixelRatio || 1) {
  let last = "";
  return {
    report(rect: Rect | null, visible: boolean, force = false): boolean {
      const key = geometryKey(rect, visible);
      if (key === last && !force) return false;
      last = key;
      generation += 1;
      const on = visible && !!rect;
      send({
        left: on ? Math.round(rect!.left) : 0,
        top: on ? Math.round(rect!.top) : 0,
        width: on ? Math.round(rect!.width) : 0,
        height: on ? Math.round(rect!.height) : 0,
        visible: on,
        dpr: dpr() || 1,
        generation,
      });
      return true;
    },
    reset() {
      last = "";
    },
  };
}

// The report of a browser tab that is hidden in the desktop application.
export const HIDDEN_BOUNDS: HostBounds = { left: 0, top: 0, width: 0, height: 0, visible: false, dpr: 1, generation: 0 };
