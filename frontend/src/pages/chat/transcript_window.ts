// Which messages of a transcript are in the DOM. A long session keeps only those
// on screen and a screen's height either side; the rest stand in as padding whose
// height comes from measured messages, or an estimate for those never shown.

// The messages [start, end) are rendered; `before` and `after` pad for the others.
export interface TranscriptWindow {
  start: number;
  end: number;
  before: number;
  after: number;
}

export const sameWindow = (a: TranscriptWindow, b: TranscriptWindow) =>
  a.start === b.start && a.end === b.end && Math.abs(a.before - b.before) < 0.5 && Math.abs(a.after - b.after) < 0.5;

export const ESTIMATED_HEIGHT = 120;

// Heights by message key, and their mean as the estimate for the unmeasured.
export class Heights {
  private known = new Map<string, number>();
  private sum = 0;

  set(key: string, h: number): void {
    const was = this.known.get(key);
    if (was === h) return;
    this.sum += h - (was ?? 0);
    this.known.set(key, h);
  }

  // What a message takes, `gap` included.
  offsets(keys: string[], gap: number): Float64Array {
    const estimate = this.known.size ? this.sum / this.known.size : ESTIMATED_HEIGHT;
    const offs = new Float64Array(keys.length + 1);
    for (let i = 0; i < keys.length; i++) offs[i + 1] = offs[i] + (this.known.get(keys[i]) ?? estimate) + gap;
    return offs;
  }

  // Forgets messages no longer in the list, once they are the greater part.
  prune(keys: string[]): void {
    if (this.known.size <= 2 * keys.length + 64) return;
    const keep = new Set(keys);
    for (const [k, h] of this.known) {
      if (keep.has(k)) continue;
      this.known.delete(k);
      this.sum -= h;
    }
  }
}

// The message at `y`: the first whose bottom (its gap below included) is past it.
export function indexAt(offs: Float64Array, y: number): number {
  const n = offs.length - 1;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offs[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return Math.max(0, lo);
}

// The window for a view of `height` whose top is at `top`. The current one stays
// while it still covers the view with a quarter of the margin to spare and holds
// little beyond the margin, so scrolling adds and drops messages only now and then.
export function chooseWindow(offs: Float64Array, top: number, height: number, current: TranscriptWindow): TranscriptWindow {
  const n = offs.length - 1;
  if (n === 0) return { start: 0, end: 0, before: 0, after: 0 };
  const margin = Math.max(height, 400);
  const endAt = (y: number) => Math.min(n, indexAt(offs, y) + 1);
  const need = [indexAt(offs, top - margin / 4), endAt(top + height + margin / 4)];
  const want = [indexAt(offs, top - margin), endAt(top + height + margin)];
  const slack = 4;
  let { start, end } = current;
  const keep = end <= n && start < end && start <= need[0] && end >= need[1] && start >= want[0] - slack && end <= want[1] + slack;
  if (!keep) [start, end] = want;
  return { start, end, before: offs[start], after: offs[n] - offs[end] };
}
