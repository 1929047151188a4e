export type Surface = "pet" | "diagnostics" | "main";

// Which surface a window shows, from its query string.
export function chooseSurface(search: string): Surface {
  const q = new URLSearchParams(search);
  if (q.get("pet") === "desktop") return "pet";
  if (q.get("diag") === "network") return "diagnostics";
  return "main";
}
