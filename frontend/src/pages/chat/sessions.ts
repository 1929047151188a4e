// Which workspace and sessions the session list shows.
import { type BootstrapState, type Json, pathKey } from "../../bridge/state";

export const sessionWorkspace = (s: Json) => String(s?.workspacePath || s?.workspace || "");

export function activeWorkspacePath(state: BootstrapState | null): string {
  if (!state) return "";
  if (state.activeWorkspace) return state.activeWorkspace;
  const ws = state.workspaces.find((w: Json) => w?.active) ?? state.workspaces[0];
  return String(ws?.path ?? "");
}

// The unarchived sessions of a workspace, in the state's order (newest first).
export function workspaceSessions(state: BootstrapState | null, workspace: string): Json[] {
  const key = pathKey(workspace);
  if (!state || !key) return [];
  return state.sessions.filter((s: Json) => !s?.archived && pathKey(sessionWorkspace(s)) === key);
}

// The back end stores a new chat under a placeholder title: the interface's words, shown
// in the page's language, while a title anyone wrote is shown as written.
export const UNTITLED = "新对话";
export const hasOwnTitle = (s: Json | null | undefined) => !!s?.title && s.title !== UNTITLED;

// A rename keeps at most one line of text; a blank title is refused.
export function cleanTitle(raw: string): string {
  return raw.replace(/\s+/g, " ").trim();
}

// The first character of a name (a whole code point, so a CJK or astral one stays whole).
export function initial(name: string): string {
  return [...name.trim()][0]?.toUpperCase() ?? "";
}
