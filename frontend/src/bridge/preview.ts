// The client of a page opened outside the desktop app (a plain browser during
// development): a demonstration state kept in memory and edited by the same calls.

import type { Client, StateSetter } from "./client";
import { ORDERED_METHODS, PLAIN_METHODS } from "./client";
import { type BootstrapState, type Json, normalizeBootstrap } from "./state";

export const PREVIEW_UNAVAILABLE = "预览模式无法执行此操作，请使用桌面运行时。";
export const PREVIEW_GITHUB_SKIN = "浏览器预览无法从 GitHub 导入皮肤，请使用桌面端";
export const PREVIEW_SKIN_NOTICE = "预览模式下皮肤导入不可用，请使用桌面运行时。";

export function demoState(now: Date = new Date()): BootstrapState {
  const t = now.toISOString();
  const ws = (path: string, name: string) => ({ id: path, path, name, trusted: true });
  const session = (id: string, workspace: string, title: string, running = false) => ({
    id,
    workspace,
    title,
    running,
    updatedAt: t,
  });
  return normalizeBootstrap({
    runtime: "desktop-demo",
    bridgeMode: "demo",
    workspaces: [ws("/demo/kyn-site", "kyn-site"), ws("/demo/notes", "notes")],
    sessions: [
      session("demo-session-1", "/demo/kyn-site", "整理首页文案"),
      session("demo-session-2", "/demo/kyn-site", "修复构建脚本"),
      session("demo-session-3", "/demo/notes", "周报草稿"),
    ],
    models: [
      { id: "demo-model-fast", name: "Demo Fast", current: true },
      { id: "demo-model-deep", name: "Demo Deep", current: false },
    ],
    tasks: [{ id: "demo-task-1", title: "索引工作区", status: "running" }],
    settings: { appearance: { language: "zh", theme: "system" }, context: { desktopNotifications: true } },
    hasConfiguredModel: true,
    currentSessionId: "demo-session-1",
    activeWorkspace: "/demo/kyn-site",
    updatedAt: t,
  })!;
}

export function pushNotice(state: BootstrapState, title: string, message: string, now = Date.now()): void {
  const notice = { id: `notice-${now}`, title, message, tone: "info", createdAt: new Date(now).toISOString() };
  state.notifications = [notice, ...state.notifications].slice(0, 10);
}

export function createPreviewClient(
  setState: StateSetter,
  getState: () => BootstrapState | null,
  initial: BootstrapState = demoState(),
): Client {
  // The demonstration's records are shaped by hand, so it edits them as plain JSON.
  let state: Json = structuredClone(initial);
  let seq = 0;
  // Each answer is a fresh copy stamped now, like a back-end snapshot.
  const publish = (): BootstrapState => {
    state.updatedAt = new Date().toISOString();
    const copy = structuredClone(state) as BootstrapState;
    setState(copy);
    return copy;
  };
  const edit =
    (fn: (s: Json, ...args: any[]) => void) =>
    async (...args: any[]) => {
      fn(state, ...args);
      return publish();
    };
  const unavailable = async () => {
    throw new Error(PREVIEW_UNAVAILABLE);
  };
  const client: Record<string, (...args: any[]) => Promise<unknown>> = {};
  for (const m of ORDERED_METHODS) client[m] = edit(() => {});
  for (const m of PLAIN_METHODS) client[m] = unavailable;

  client.loadBootstrap = async () => publish();
  client.createSession = edit((s, workspace?: string) => {
    const id = `demo-session-new-${++seq}`;
    const ws = workspace || s.activeWorkspace;
    s.sessions = [{ id, workspace: ws, title: "新对话", running: false, updatedAt: new Date().toISOString() }, ...s.sessions];
    s.currentSessionId = id;
    s.activeWorkspace = ws;
  });
  // Sessions are chosen and deleted by workspace and id, as the back end takes them.
  client.selectSession = edit((s, _workspace: string, id: string) => {
    const found = s.sessions.find((x: Json) => x.id === id);
    if (found) {
      s.currentSessionId = id;
      s.activeWorkspace = found.workspace;
    }
  });
  client.renameSession = edit((s, id: string, title: string) => {
    const found = s.sessions.find((x: Json) => x.id === id);
    if (found && title.trim()) found.title = title.trim();
  });
  client.deleteSession = edit((s, _workspace: string, id: string) => {
    s.sessions = s.sessions.filter((x: Json) => x.id !== id);
    if (s.currentSessionId === id) s.currentSessionId = s.sessions[0]?.id ?? "";
  });
  client.selectWorkspace = edit((s, path: string) => {
    if (s.workspaces.some((w: Json) => w.path === path)) {
      s.activeWorkspace = path;
      s.currentSessionId = s.sessions.find((x: Json) => x.workspace === path)?.id ?? "";
    }
  });
  client.dismissNotification = edit((s, id: string) => {
    s.notifications = s.notifications.filter((n: Json) => n.id !== id);
  });
  client.clearNotifications = edit((s, ids: string[] = []) => {
    s.notifications = s.notifications.filter((n: Json) => !ids.includes(n.id));
  });
  client.setTheme = edit((s, theme: string) => {
    s.settings = { ...s.settings, appearance: { ...(s.settings.appearance ?? {}), theme } };
  });
  client.importThemeSkinFromGitHub = async () => {
    throw new Error(PREVIEW_GITHUB_SKIN);
  };
  const skinNotice = async () => {
    pushNotice(state as BootstrapState, "Settings", PREVIEW_SKIN_NOTICE);
    publish();
    return {};
  };
  client.themeSkinImport = skinNotice;
  client.themeSkinImportFromDialog = skinNotice;
  client.themeSkinList = async () => [];
  client.notifySystemNotification = async () => undefined;
  client.getBuildInfo = async () => ({ version: "dev", channel: "preview" });
  client.previewWorkspaceFile = unavailable;
  client.checkForUpdates = unavailable;
  void getState;
  return client as unknown as Client;
}
