// The key that takes the keyboard out of a terminal, which otherwise keeps every key
// (Tab, Escape) for the shell.
export const LEAVE_KEY = "F6";

// Keys the app keeps while a terminal has the focus: the way out and the palette.
export function isAppKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): boolean {
  if (e.key === LEAVE_KEY) return !e.ctrlKey && !e.metaKey && !e.altKey;
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "k";
}
