import { createSignal } from "solid-js";

// A message the user asked to see (a search hit): the transcript that holds it brings it
// into view and marks it, once the conversation it belongs to is on the page.
const [request, setRequest] = createSignal<string>("");

export function revealMessage(id: string): void {
  setRequest(id);
}

export const revealRequest = request;

// The transcript has shown it: later conversations open as usual.
export function revealDone(id: string): void {
  if (request() === id) setRequest("");
}
