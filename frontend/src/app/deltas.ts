// Conversation deltas arrive many per frame (the desktop sends a frame's events in
// one script). They are queued and applied to the store together once that script
// is done, so the page renders once per frame instead of once per delta.
import type { Delta } from "./state";

// Adjacent text deltas of the same item become one: one string append instead of many.
export function coalesceDeltas(list: Delta[]): Delta[] {
  const out: Delta[] = [];
  for (const d of list) {
    const last = out[out.length - 1];
    const plain = (x: Delta) => !x.item && !x.status && typeof x.delta === "string";
    if (
      last &&
      plain(last) &&
      plain(d) &&
      last.messageId === d.messageId &&
      last.itemId === d.itemId &&
      last.sessionId === d.sessionId &&
      last.deltaType === d.deltaType
    ) {
      out[out.length - 1] = { ...last, delta: last.delta + d.delta! };
    } else {
      out.push(d);
    }
  }
  return out;
}

export interface DeltaQueue {
  push(d: Delta): void;
  // Applies what is queued now; anything that replaces the state calls it first,
  // so no delta lands on a newer state out of order.
  flush(): void;
}

export function createDeltaQueue(apply: (list: Delta[]) => void, schedule: (fn: () => void) => void = queueMicrotask): DeltaQueue {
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
