// Conversation deltas arrive many per frame, and a page that falls behind gets
// several of the desktop's scripts between two of its own frames. They are queued
// and applied to the store together once per animation frame, so the page renders
// once per frame however fast they come.
import type { Delta } from "./state";

const plain = (x: Delta) => !x.item && !x.status && typeof x.delta === "string";

// Adjacent text deltas of the same item become one: one string append instead of many.
export function coalesceDeltas(list: Delta[]): Delta[] {
  const out: Delta[] = [];
  let parts: string[] | null = null; // the texts of out's last entry, joined once it is complete
  const close = () => {
    if (parts && parts.length > 1) out[out.length - 1] = { ...out[out.length - 1], delta: parts.join("") };
    parts = null;
  };
  for (const d of list) {
    const last = out[out.length - 1];
    if (
      parts &&
      plain(d) &&
      last.messageId === d.messageId &&
      last.itemId === d.itemId &&
      last.sessionId === d.sessionId &&
      last.deltaType === d.deltaType
    ) {
      parts.push(d.delta!);
      continue;
    }
    close();
    out.push(d);
    if (plain(d)) parts = [d.delta!];
  }
  close();
  return out;
}

// The next animation frame; a hidden page gets none, so a timer stands in.
export function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame !== "function") {
    setTimeout(fn, 16);
    return;
  }
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    fn();
  };
  const timer = setTimeout(once, 100);
  requestAnimationFrame(once);
}

export interface DeltaQueue {
  push(d: Delta): void;
  // Applies what is queued now; anything that replaces the state calls it first,
  // so no delta lands on a newer state out of order.
  flush(): void;
}

export function createDeltaQueue(apply: (list: Delta[]) => void, schedule: (fn: () => void) => void = nextFrame): DeltaQueue {
  let pending: Delta[] = [];
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    if (pending.length === 0) return;
    const list = pending;
    pending = [];
    apply(coalesceDeltas(list));
  };
  return {
    push(d) {
      pending.push(d);
      if (!scheduled) {
        scheduled = true;
        schedule(flush);
      }
    },
    flush,
  };
}

// Deltas of replies the page does not hold yet. The state that brings such a reply
// may have been read before them (the desktop sends them first), so they are applied
// again on top of it. An item's whole-item delta resets it to what the desktop held
// then, and only the deltas after it are applied again: text the state already had
// is not doubled, and an item whose start fell out of the bounds is left as the
// state has it.
export interface EarlyDeltas {
  keep(d: Delta): void;
  // Those of the replies `held` names, in order, forgotten here.
  take(held: (messageId: string) => boolean): Delta[];
}

export function createEarlyDeltas(perReply = 2000, replies = 16): EarlyDeltas {
  const kept = new Map<string, Delta[]>();
  return {
    keep(d) {
      const id = d.messageId;
      if (typeof id !== "string" || !id) return;
      let list = kept.get(id);
      if (!list) {
        if (kept.size >= replies) kept.delete(kept.keys().next().value!);
        kept.set(id, (list = []));
      }
      list.push(d);
      if (list.length > perReply) list.shift();
    },
    take(held) {
      const out: Delta[] = [];
      for (const [id, list] of kept) {
        if (!held(id)) continue;
        kept.delete(id);
        const started = new Set<unknown>();
        for (const d of list) {
          if (d.item && typeof d.item === "object") started.add(d.item.id);
          else if (!started.has(d.itemId)) continue;
          out.push(d);
        }
      }
      return out;
    },
  };
}
