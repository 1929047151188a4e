// Routes "kyn:bridge:terminal-output" events to the emulator of their session. Output
// for a session whose emulator is not ready yet is kept, in order, and written when
// the emulator registers: a new tab must not lose what its shell printed first. The
// back end sends only a bounded amount the page has not acknowledged, so what waits
// here is bounded as well.

import type { TerminalOutputPayload } from "../bridge/bound";

// The event's members, each checked before it is used.
export type TerminalOutput = { [K in keyof TerminalOutputPayload]?: unknown };

export type Sink = (data: string) => void;

export class OutputRouter {
  private sinks = new Map<string, Sink>();
  private queued = new Map<string, string[]>();
  // Sessions are never numbered again, so what a closed one still sends is dropped, not kept for ever.
  private closed = new Set<string>();

  push(payload: TerminalOutput | null | undefined): void {
    const id = typeof payload?.sessionId === "string" ? payload.sessionId : "";
    const data = typeof payload?.data === "string" ? payload.data : "";
    if (!id || !data || this.closed.has(id)) return;
    const sink = this.sinks.get(id);
    if (sink) {
      sink(data);
      return;
    }
    const list = this.queued.get(id);
    if (list) list.push(data);
    else this.queued.set(id, [data]);
  }

  // Writes what waited, then passes on what comes. Returns the unregister function.
  register(id: string, sink: Sink): () => void {
    const waiting = this.queued.get(id);
    this.queued.delete(id);
    if (waiting?.length) sink(waiting.join(""));
    this.sinks.set(id, sink);
    return () => {
      if (this.sinks.get(id) === sink) this.sinks.delete(id);
    };
  }

  // A closed session's queue goes with it.
  forget(id: string): void {
    this.closed.add(id);
    this.queued.delete(id);
    this.sinks.delete(id);
  }

  // Sessions with output waiting for their emulator.
  pending(): string[] {
    return [...this.queued.keys()];
  }
}

// Characters acknowledged at a time; well below what the back end lets be in flight.
export const ACK_BATCH = 16 * 1024;

// Counts what an emulator has written and acknowledges it in batches, so that the back
// end reads on while the page keeps up and waits while it does not.
export function acknowledger(send: (characters: number) => void, batch = ACK_BATCH): (characters: number) => void {
  let pending = 0;
  return (characters) => {
    pending += characters;
    if (pending < batch) return;
    send(pending);
    pending = 0;
  };
}
