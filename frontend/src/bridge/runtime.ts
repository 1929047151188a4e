// How the front end finds the desktop runtime and talks to it: calls by name,
// event subscription, current-window controls. The runtime module itself is served
// by the desktop shell at /wails/runtime.js and loaded once, lazily.

import type { BridgeEventPayloads } from "./bound";
import type { Loose } from "./state";

export type RuntimeEvent<T = unknown> = { name: string; data: T };

export interface RuntimeModule {
  Call: { ByName(name: string, ...args: unknown[]): Promise<unknown> };
  Events: { On(name: string, handler: (ev: RuntimeEvent) => void): () => void };
  Window: Record<
    "IsMaximised" | "IsFullscreen" | "Close" | "Minimise" | "ToggleMaximise" | "Hide" | "ToggleFullscreen",
    () => Promise<unknown>
  >;
}

// Qualifier of the bound services on the desktop side.
export const APP_PACKAGE = "kyn/internal/app";
export const CALL_TIMEOUT_MS = 30_000;
export const CALL_TIMEOUT_TEXT = "桌面运行时无响应（调用超时），请重启应用后重试";
// Calls that wait on the user have no limit: each shows a native dialog, which stays
// open as long as the user browses. So has the long batch of recording deletions.
export const WAITS_ON_USER = new Set([
  "OpenWorkspaceDialog", "OpenAttachmentDialog", "ChooseLogDirectory", "ChooseNoProjectWorkspaceDirectory",
  "ChooseStorageDirectory", "SaveZipFileDialog", "SaveTextFileDialog", "ExportDiagnosticsBundle",
  "ImportThemeSkinFromDialog", "RecordingChooseDirectory",
]);
const UNLIMITED = new Set([...WAITS_ON_USER, "RecordingDeleteBatch"]);

type AnyWindow = Window & Record<string, any>;

export function hasDesktopRuntime(w: AnyWindow = window as AnyWindow): boolean {
  if (typeof w.chrome?.webview?.postMessage === "function") return true;
  if (typeof w.webkit?.messageHandlers?.external?.postMessage === "function") return true;
  if (typeof w._wails?.invoke === "function") return true;
  const os = w._wails?.environment?.OS;
  return typeof os === "string" && os.length > 0;
}

export function hasWebRuntime(w: AnyWindow = window as AnyWindow): boolean {
  return w.__KYN_WEB_RUNTIME__ === true;
}

// "BridgeService.Method" (exactly one dot) gets the package qualifier.
export function qualifyName(name: string): string {
  const parts = name.split(".");
  if (parts.length === 2 && parts[0] === "BridgeService") return `${APP_PACKAGE}.${name}`;
  return name;
}

export type Loader = () => Promise<RuntimeModule>;

// A variable, so the bundler leaves the import to the page at run time.
const RUNTIME_MODULE_URL: string = "/wails/runtime.js";
const defaultLoader: Loader = () => import(/* @vite-ignore */ RUNTIME_MODULE_URL) as Promise<RuntimeModule>;

let loader: Loader = defaultLoader;
let loading: Promise<RuntimeModule> | null = null;

export function setRuntimeLoader(next: Loader | null): void {
  loader = next ?? defaultLoader;
  loading = null;
}

export function loadRuntime(): Promise<RuntimeModule> {
  if (!loading) {
    loading = loader().catch((err) => {
      loading = null; // a later call may try again
      throw err;
    });
  }
  return loading;
}

export async function callByName<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
  const method = name.slice(name.lastIndexOf(".") + 1);
  const rt = await loadRuntime();
  const call = rt.Call.ByName(qualifyName(name), ...args) as Promise<T>;
  if (UNLIMITED.has(method)) return call;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(CALL_TIMEOUT_TEXT)), CALL_TIMEOUT_MS);
  });
  try {
    return await Promise.race([call, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// What the page listens to: what the back end sends (generated from its declarations, the
// desktop pet's events among them), what the page listens for though no back end sends it
// yet (a shell installation's progress), and the desktop runtime's own notice of events it
// dropped.
interface PageEvents extends BridgeEventPayloads {
  "kyn:bridge:terminal-shell": unknown;
  "wails:events-dropped": unknown;
}
export type EventName = keyof PageEvents;
// What an event carries, read as loosely as a bound method's answer.
export type EventData<N extends EventName> = Loose<PageEvents[N]>;

export function subscribe<N extends EventName>(
  name: N,
  handler: (ev: RuntimeEvent<EventData<N>>) => void,
  w: AnyWindow = window as AnyWindow,
): () => void {
  if (!hasDesktopRuntime(w)) return () => {};
  let off: (() => void) | null = null;
  let cancelled = false;
  loadRuntime()
    .then((rt) => {
      if (!cancelled) off = rt.Events.On(name, handler as (ev: RuntimeEvent) => void);
    })
    .catch(() => {
      // Without the runtime module there is nothing to listen to.
    });
  return () => {
    cancelled = true;
    off?.();
  };
}

async function windowOp(op: keyof RuntimeModule["Window"]): Promise<unknown> {
  const rt = await loadRuntime();
  return rt.Window[op]();
}

export const windowControls = {
  isMaximised: () => windowOp("IsMaximised") as Promise<boolean>,
  isFullscreen: () => windowOp("IsFullscreen") as Promise<boolean>,
  close: () => windowOp("Close"),
  minimise: () => windowOp("Minimise"),
  toggleMaximise: () => windowOp("ToggleMaximise"),
  hide: () => windowOp("Hide"),
  toggleFullscreen: () => windowOp("ToggleFullscreen"),
};
