// What the address bar sends and shows.

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const encodePath = (p: string) => encodeURI(p).replace(/#/g, "%23").replace(/\?/g, "%3F");

// A loopback or private host at the start of typed text, with or without a port: a
// development server there speaks plain http far more often than https.
const LOCAL_HOST =
  /^(?:localhost|[a-z0-9-]+\.localhost|127(?:\.\d{1,3}){3}|10(?:\.\d{1,3}){3}|192\.168(?:\.\d{1,3}){2}|172\.(?:1[6-9]|2\d|3[01])(?:\.\d{1,3}){2}|169\.254(?:\.\d{1,3}){2}|0\.0\.0\.0|\[(?:::1|f[cd][0-9a-f]{0,2}:[0-9a-f:]*|fe80:[0-9a-f:]*)\])(?::\d{1,5})?(?:[/?#]|$)/i;

// The typed text as an address to open; empty for nothing to open. A loopback or
// private host without a scheme opens over http; another host with a port
// ("example.com:8080") reads as a scheme and is sent as typed.
export function normalizeAddress(input: string): string {
  const text = input.trim();
  if (!text) return "";
  if (LOCAL_HOST.test(text)) return `http://${text}`;
  if (/^[a-z]:[\\/]/i.test(text)) return `file:///${encodePath(text.replace(/\\/g, "/"))}`;
  if (SCHEME.test(text)) return text;
  if (/^\/\S/.test(text)) return `file://${encodePath(text)}`;
  return `https://${text}`;
}

// The address without its scheme and trailing slash, as the bar shows it.
export function displayAddress(url: string): string {
  return url.replace(SCHEME, "").replace(/^\/\//, "").replace(/\/$/, "");
}

// What the field holds while the user edits it: the page's full address, or nothing
// for the empty page, so that typing replaces it.
export function editableAddress(url: string | undefined): string {
  return hasPage(url) ? (url ?? "").trim() : "";
}

// No tabs, an empty address or about:blank: no page to show.
export function hasPage(url: string | undefined): boolean {
  const u = (url ?? "").trim();
  return u !== "" && u !== "about:blank";
}
