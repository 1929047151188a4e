// The displayed session's token usage. The root holds it for the page's life, so the
// composer's counts outlive a visit to another page.

import { createSignal } from "solid-js";
import { subscribe } from "../../bridge/runtime";
import { mergeUsage, type TurnUsage } from "./records";

const [held, setHeld] = createSignal<{ sessionId: string; usage: TurnUsage } | null>(null);

// The counts to show for a session: none unless the last reports were its own.
export function displayedUsage(sessionId: string): TurnUsage | null {
  const h = held();
  return h && h.sessionId === sessionId ? h.usage : null;
}

// Merges every report for the displayed session into the held counts; a report for
// another session is never mixed in. Returns the unsubscribe.
export function followUsage(displayed: () => string, listen: typeof subscribe = subscribe): () => void {
  return listen("kyn:bridge:usage-updated", (ev) => {
    const data = ev.data ?? {};
    const id = String(data.sessionId ?? "");
    if (!id || id !== displayed()) return;
    setHeld({ sessionId: id, usage: mergeUsage(displayedUsage(id), data) });
  });
}
