// Plugin search and install for the page: reading kyn-core's search answer and the
// install rule that a plugin asking for permissions is installed only after the
// user has confirmed them.

import type { PluginIndexEntry, PluginInstallResult, PluginSearchResult } from "../../bridge/bound";

const text = (v: unknown) => (typeof v === "string" ? v : "");
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function readSearch(reply: unknown): Pick<PluginSearchResult, "results" | "total"> {
  const r = reply && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  const list = Array.isArray(r.results) ? r.results : [];
  const results = list
    .filter((e): e is Record<string, unknown> => !!e && typeof e === "object")
    .map((e) => ({
      name: text(e.name),
      description: text(e.description),
      version: text(e.version),
      author: text(e.author),
      source: text(e.source),
      permissions: texts(e.permissions),
      tags: texts(e.tags),
    }));
  return { results, total: typeof r.total === "number" ? r.total : results.length };
}

export function readInstall(reply: unknown): PluginInstallResult {
  const r = reply && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  return {
    name: text(r.name),
    version: text(r.version),
    installed: r.installed === true,
    mcp_registered: r.mcp_registered === true,
    skills_installed: texts(r.skills_installed),
    path: text(r.path),
  };
}

// What installs a plugin: its source, or its name when the index gives none.
export const installSource = (e: PluginIndexEntry) => e.source || e.name;

// Installs `entry`, first asking `confirm` to show the permissions it requests;
// undefined when the user declined.
type Call = (...args: any[]) => Promise<any>;

export async function installPlugin(
  client: Record<string, Call>,
  entry: PluginIndexEntry,
  confirm: (entry: PluginIndexEntry) => Promise<boolean>,
): Promise<PluginInstallResult | undefined> {
  if (entry.permissions.length === 0) return readInstall(await client.pluginInstall(installSource(entry)));
  if (!(await confirm(entry))) return undefined;
  return readInstall(await client.pluginInstallConfirm(installSource(entry)));
}
