// The settings page's edit copy: a save request built from the snapshot's settings,
// compared field by field so that an incoming state can tell whether it caught up.
import type { GUISettingsContextState, GUISettingsRuntimeState } from "../../bridge/bound";

export interface Persona {
  replyStyle: string;
  instructions: string;
  userName: string;
  assistantName: string;
  description: string;
}

export const STORAGE_KEYS = ["skillsDir", "pluginsDir", "coreDataDir", "themesDir", "updateCacheDir"] as const;
export type StorageKey = (typeof STORAGE_KEYS)[number];
export type StoragePaths = Partial<Record<StorageKey, string>>;

// The request carries the snapshot's runtime and context parts as they are.
export interface SettingsRequest extends GUISettingsRuntimeState, GUISettingsContextState {
  accountScope: string;
  language: string;
  theme: string;
  diffTheme: string;
  skinId: string;
  stayInTray: boolean;
  persona: Persona;
  updateProxyEnabled: boolean;
  updateProxyUrl: string;
  storagePaths: StoragePaths;
  logDir: string;
  noProjectWorkspace: string;
  defaultOpenApp: string;
}

export const PERSONA_INSTRUCTIONS_MAX = 1500;
export const DEFAULT_PROMPT_TIMEOUT = 300;

const text = (v: unknown) => (typeof v === "string" ? v : "");
const flag = (v: unknown, fallback = true) => (typeof v === "boolean" ? v : fallback);

export function canonicalSandbox(mode: unknown): string {
  const m = text(mode).trim().toLowerCase().replaceAll("_", "-");
  if (["ro", "readonly", "read-only"].includes(m)) return "read-only";
  if (["full", "danger", "allow-all", "fullaccess", "full-access", "dangerfullaccess", "danger-full-access"].includes(m))
    return "danger-full-access";
  return "workspace-write";
}

export function canonicalRunningMode(mode: unknown): string {
  const m = text(mode).trim().toLowerCase();
  return m === "steer" || m === "引导" ? "steer" : "queue";
}

// The saved copy of a snapshot's settings record; missing members take their defaults.
export function requestFromSettings(settings: any): SettingsRequest {
  const a = settings?.appearance ?? {};
  const r = settings?.runtime ?? {};
  const c = settings?.context ?? {};
  const m = settings?.meta ?? {};
  const p = settings?.persona ?? {};
  const storage: StoragePaths = {};
  for (const k of STORAGE_KEYS) storage[k] = text(m.storagePaths?.[k]);
  return {
    accountScope: text(a.accountScope),
    language: text(a.language),
    theme: text(a.theme),
    diffTheme: text(a.diffTheme),
    skinId: text(a.skinId),
    stayInTray: flag(a.stayInTray),
    executionMode: text(r.executionMode),
    sandboxMode: canonicalSandbox(r.sandboxMode),
    reasoningLevel: text(r.reasoningLevel),
    desktopNotifications: flag(c.desktopNotifications),
    gitCommitReminder: flag(c.gitCommitReminder),
    gitCommitMarker: flag(c.gitCommitMarker),
    useMemory: flag(c.useMemory),
    promptTimeoutSecs: Number.isFinite(c.promptTimeoutSecs) ? Number(c.promptTimeoutSecs) : 0,
    runningMessageMode: canonicalRunningMode(c.runningMessageMode),
    persona: {
      replyStyle: text(p.replyStyle) || "concise",
      instructions: text(p.instructions),
      userName: text(p.userName),
      assistantName: text(p.assistantName),
      description: text(p.description),
    },
    updateProxyEnabled: flag(settings?.updateProxyEnabled, false),
    updateProxyUrl: text(settings?.updateProxyUrl),
    storagePaths: storage,
    logDir: text(m.logDir),
    noProjectWorkspace: text(m.noProjectWorkspace),
    defaultOpenApp: text(m.defaultOpenApp),
  };
}

export function sameRequest(a: SettingsRequest, b: SettingsRequest): boolean {
  const scalar: (keyof SettingsRequest)[] = [
    "accountScope", "language", "theme", "diffTheme", "skinId", "stayInTray", "executionMode", "sandboxMode",
    "reasoningLevel", "desktopNotifications", "gitCommitReminder", "gitCommitMarker", "useMemory",
    "promptTimeoutSecs", "runningMessageMode", "updateProxyEnabled", "updateProxyUrl", "logDir",
    "noProjectWorkspace", "defaultOpenApp",
  ];
  if (scalar.some((k) => a[k] !== b[k])) return false;
  const persona: (keyof Persona)[] = ["replyStyle", "instructions", "userName", "assistantName", "description"];
  if (persona.some((k) => a.persona[k] !== b.persona[k])) return false;
  return STORAGE_KEYS.every((k) => (a.storagePaths[k] ?? "") === (b.storagePaths[k] ?? ""));
}

// What the edit copy becomes when a state arrives: (next edit copy, next dirty flag).
export function followState(
  edit: SettingsRequest,
  dirty: boolean,
  saved: SettingsRequest,
): { edit: SettingsRequest; dirty: boolean } {
  if (edit.accountScope !== saved.accountScope) return { edit: saved, dirty: false };
  if (dirty) return { edit, dirty: !sameRequest(edit, saved) };
  return { edit: saved, dirty: false };
}

// A proxy address with its password hidden; the address is otherwise shown as typed.
export function maskProxyUrl(url: string): string {
  const m = /^([a-z][a-z0-9+.-]*:\/\/)([^/@:]*):([^/@]*)@/i.exec(url);
  if (!m || !m[3]) return url;
  return `${m[1]}${m[2]}:****@${url.slice(m[0].length)}`;
}

export function timeoutMinutes(secs: number): number {
  return Math.round(secs / 60);
}

// Cut to the instruction limit in characters (not UTF-16 units).
export function clampInstructions(value: string): string {
  const chars = Array.from(value);
  return chars.length > PERSONA_INSTRUCTIONS_MAX ? chars.slice(0, PERSONA_INSTRUCTIONS_MAX).join("") : value;
}
