// Plugin search and install for the page: reading kyn-core's search answer and the
// install rule that a plugin asking for permissions is installed only after the
// user has confirmed them.

export interface PluginEntry {
  name: string;
  description: string;
  version: string;
  author: string;
  source: string;
  permissions: string[];
  tags: string[];
}

export interface InstallResult {
  name: string;
  version: string;
  installed: boolean;
  path: string;
  skillsInstalled: string[];
  mcpRegistered: boolean;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function readSearch(reply: unknown): { results: PluginEntry[]; total: number } {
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

export function readInstall(reply: unknown): InstallResult {
  const r = reply && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  return {
    name: text(r.name),
    version: text(r.version),
    installed: r.installed === true,
    path: text(r.path),
    skillsInstalled: texts(r.skills_installed),
    mcpRegistered: r.mcp_registered === true,
  };
}

// What installs a plugin: its source, or its name when the index gives none.
export const installSource = (e: PluginEntry) => e.source || e.name;

// Installs `entry`, first asking `confirm` to show the permissions it requests;
// undefined when the user declined.
type Call = (...args: any[]) => Promise<any>;

export async function installPlugin(
  client: Record<string, Call>,
  entry: PluginEntry,
  confirm: (entry: PluginEntry) => Promise<boolean>,
): Promise<InstallResult | undefined> {
  if (entry.permissions.length === 0) return readInstall(await client.pluginInstall(installSource(entry)));
  if (!(await confirm(entry))) return undefined;
  return readInstall(await client.pluginInstallConfirm(installSource(entry)));
}
