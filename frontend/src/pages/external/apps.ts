// Opening files and folders in the user's other applications: which application a plain
// click uses, and the call that opens a path with it.
import type { Client } from "../../bridge/client";

// Saving a default in the settings also writes it here, so a new default takes effect at once.
export const LAST_EXTERNAL_APP_KEY = "kyn:last-external-app";

export type ExternalApp = { id: string; name: string; installed?: boolean; editor?: boolean };

// The two built-in entries are the desktop's own tools, named as such on the page.
const BUILTIN_NAMES: Record<string, string> = { files: "文件管理器", terminal: "终端" };
export const appName = (a: ExternalApp): string => BUILTIN_NAMES[a.id] ?? (a.name || a.id);

let listed: Promise<ExternalApp[]> | null = null;
// The installed applications, asked once per page; a failed answer is asked again next time.
export function installedApps(client: Client): Promise<ExternalApp[]> {
  listed ??= Promise.resolve()
    .then(() => client.listExternalApps())
    .then(
      (list: unknown) =>
        (Array.isArray(list) ? list : [])
          .filter((a: any) => a?.id && a.installed !== false)
          .map((a: any) => ({ id: String(a.id), name: String(a.name ?? a.id), installed: true, editor: !!a.editor })),
      () => {
        listed = null;
        return [];
      },
    );
  return listed;
}

export function lastApp(): string {
  try {
    return localStorage.getItem(LAST_EXTERNAL_APP_KEY) ?? "";
  } catch {
    return "";
  }
}

export function rememberApp(id: string): void {
  try {
    localStorage.setItem(LAST_EXTERNAL_APP_KEY, id);
  } catch {
    /* storage refused: the choice lasts for this click only */
  }
}

// The application of a plain click: the one last chosen, else the settings' default ("默认文件
// 打开位置"), else the first installed editor, else the file manager.
export function preferredApp(apps: ExternalApp[], defaultApp: string): ExternalApp | undefined {
  const byId = (id: string) => (id ? apps.find((a) => a.id === id) : undefined);
  return byId(lastApp()) ?? byId(defaultApp.trim()) ?? apps.find((a) => a.editor) ?? byId("files") ?? apps[0];
}

// An editor opens a file at its line (a folder as a project); the file manager and the
// terminals open the folder, or the folder that holds the file.
export function openWith(client: Client, app: ExternalApp, path: string, line = 0): Promise<unknown> {
  return app.editor ? client.openFileInExternalApp(app.id, path, line) : client.openInExternalApp(app.id, path);
}

// For tests: forget the listed applications.
export function resetInstalledApps(): void {
  listed = null;
}
