// What the address bar sends and shows.

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const encodePath = (p: string) => encodeURI(p).replace(/#/g, "%23").replace(/\?/g, "%3F");

// The typed text as an address to open; empty for nothing to open. A host with a
// port ("localhost:3000") reads as a scheme and is sent as typed.
export function normalizeAddress(input: string): string {
  const text = input.trim();
  if (!text) return "";
  if (/^[a-z]:[\\/]/i.test(text)) return `file:///${encodePath(text.replace(/\\/g, "/"))}`;
  if (SCHEME.test(text)) return text;
  if (/^\/\S/.test(text)) return `file://${encodePath(text)}`;
  return `https://${text}`;
}

// The address without its scheme and trailing slash, as the bar shows it.
export function displayAddress(url: string): string {
  return url.replace(SCHEME, "").replace(/^\/\//, "").replace(/\/$/, "");
}

// No tabs, an empty address or about:blank: no page to show.
export function hasPage(url: string | undefined): boolean {
  const u = (url ?? "").trim();
  return u !== "" && u !== "about:blank";
}
