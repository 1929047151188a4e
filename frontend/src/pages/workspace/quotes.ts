// Captures quoted into the next message: the board adds them, the composer puts
// them before its text when it sends and clears them.

import { createSignal } from "solid-js";
import { type QuotedCapture, quoteText } from "./captures";

const [quoted, setQuoted] = createSignal<QuotedCapture[]>([]);

export { quoted };

export function quoteCapture(c: QuotedCapture): void {
  if (quoted().some((q) => q.id === c.id)) return;
  setQuoted([...quoted(), { id: c.id, title: c.title, content: c.content }]);
}

export function unquoteCapture(id: string): void {
  setQuoted(quoted().filter((q) => q.id !== id));
}

// The text to send with the quoted captures before it; the quotes are used up.
export function takeQuotedText(text: string): string {
  const out = quoteText(quoted(), text);
  setQuoted([]);
  return out;
}

export function clearQuotes(): void {
  setQuoted([]);
}
