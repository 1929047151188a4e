// The one state record the back end sends, coerced so that views never meet a
// field of the wrong type, and the rules that decide whether a reply replaces it.

import type * as Bound from "./bound";

export type Json = Record<string, any>;

// A record the back end has not declared for the page yet (its generated type is the
// stand-in Unmigrated, which is unknown) is read as loosely as before until it is; the
// declared records keep their members' names and types.
export type Loose<T> = unknown extends T
  ? Json
  : T extends (infer E)[]
    ? Loose<E>[]
    : T extends object
      ? { [K in keyof T]: Loose<T[K]> }
      : T;

// The state as the back end writes it. Absent from states the back end did not number
// (the preview's): revision.
export type BootstrapState = Omit<Loose<Bound.BootstrapState>, "revision"> & { revision?: number };

type Kind = "list" | "text" | "number" | "flag" | "object" | Schema;
interface Schema {
  [field: string]: Kind;
}

const WINDOW: { [K in keyof Bound.WindowSnapshot]: Kind } = {
  width: "number",
  height: "number",
  x: "number",
  y: "number",
  maximised: "flag",
  minimised: "flag",
  fullscreen: "flag",
  visible: "flag",
};

const SCHEMA: { [K in keyof BootstrapState]?: Kind } = {
  runtime: "text",
  bridgeMode: "text",
  executionMode: "text",
  reasoningLevel: "text",
  workspaces: "list",
  remoteWorkspaces: "list",
  worktrees: "list",
  models: "list",
  modelCatalog: "object",
  mcpServers: "list",
  lspServers: "list",
  skills: "list",
  plugins: "list",
  costItems: "list",
  versions: "list",
  permission: "object",
  settings: "object",
  rulesState: "object",
  bash: { command: "text", output: "list", status: "text", updatedAt: "text" },
  terminal: {
    sessions: "list",
    activeSessionId: "text",
    shell: { available: "flag", source: "text", installing: "flag", path: "text" },
  },
  tasks: "list",
  todos: "list",
  captures: "list",
  sessions: "list",
  messages: "list",
  prompts: "list",
  notifications: "list",
  storedFileNotices: "list",
  automationTemplates: "list",
  automationRuns: "list",
  commandPalette: "list",
  diagnostics: {
    logFile: "text",
    logTail: "list",
    lspDiagnostics: "list",
    contextPreview: "list",
    contextSummary: "text",
    costSummary: "text",
    pendingReviewPath: "text",
    pendingReviewDiff: "text",
    pendingCrashPath: "text",
    pendingCrashPanic: "text",
    exportDirectory: "text",
  },
  clipboard: { supported: "flag", text: "text" },
  window: WINDOW,
  inputSuggestions: "list",
  migrationBoundaries: "list",
  resourceChecks: "list",
  appVersion: "text",
  updateInstall: "object",
  memory: { documents: "list" },
  updatedAt: "text",
  currentSessionId: "text",
  activeWorkspace: "text",
};

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

function kindName(kind: Kind): string {
  return typeof kind === "string" ? kind : "object";
}

function describe(v: unknown): string {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  return typeof v;
}

function coerce(kind: Kind, value: unknown, field: string, report: (msg: string) => void): unknown {
  const wrong = () => {
    if (value !== undefined && value !== null) {
      report(`[normalizeBootstrap] field ${field} expected ${kindName(kind)}, got ${describe(value)}`);
    }
  };
  switch (kind) {
    case "list":
      if (Array.isArray(value)) return value;
      wrong();
      return [];
    case "text":
      if (typeof value === "string") return value;
      wrong();
      return "";
    case "number":
      if (typeof value === "number" && !Number.isNaN(value)) return value;
      if (typeof value !== "number") wrong();
      return 0;
    case "flag":
      if (typeof value === "boolean") return value;
      wrong();
      return false;
    case "object":
      if (isObject(value)) return value;
      wrong();
      return {};
    default: {
      if (!isObject(value)) wrong();
      const src = isObject(value) ? value : {};
      const out: Json = { ...src };
      for (const [name, sub] of Object.entries(kind)) out[name] = coerce(sub, src[name], `${field}.${name}`, report);
      return out;
    }
  }
}

// Coerces a state from the back end field by field; members it does not know pass unchanged.
export function normalizeBootstrap(
  input: unknown,
  report: (msg: string) => void = (msg) => console.warn(msg),
): BootstrapState | null {
  if (input === undefined || input === null) return null;
  const src = isObject(input) ? input : {};
  if (!isObject(input)) report(`[normalizeBootstrap] field state expected object, got ${describe(input)}`);
  const out: Json = { ...src };
  for (const [name, kind] of Object.entries(SCHEMA)) out[name] = coerce(kind, src[name], name, report);
  return out as BootstrapState;
}

function wholeSeconds(text: string): number | null {
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return null;
  return Math.floor(ms / 1000);
}

// An RFC 3339 time as whole seconds and the nanoseconds after them; the back end
// writes its snapshots' times to the nanosecond, more than a double holds.
function instant(text: unknown): [number, number] | null {
  if (typeof text !== "string") return null;
  const m = /^(.+T\d{2}:\d{2}:\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})$/i.exec(text.trim());
  if (!m) return null;
  const ms = Date.parse(m[1] + m[3]);
  if (Number.isNaN(ms)) return null;
  return [ms / 1000, Number((m[2] ?? "").padEnd(9, "0"))];
}

// The back end numbers its states in the order their reads began: between two
// numbered states that order is exact, where times compare only to the second.
function revisionOf(s: BootstrapState | null | undefined): number | null {
  const r = s?.revision;
  return typeof r === "number" && Number.isFinite(r) && r > 0 ? r : null;
}

// Whether state `a` was taken strictly before state `b`; false when either time is unreadable.
export function takenBefore(a: BootstrapState | null | undefined, b: BootstrapState | null | undefined): boolean {
  const ra = revisionOf(a);
  const rb = revisionOf(b);
  if (ra !== null && rb !== null) return ra < rb;
  const x = instant(a?.updatedAt);
  const y = instant(b?.updatedAt);
  if (!x || !y) return false;
  return x[0] < y[0] || (x[0] === y[0] && x[1] < y[1]);
}

// Whether `incoming` may replace `held`: by their numbers when both have one, else
// replies within the same second are equals, because the back end's clock and ours
// are compared at that grain.
export function isFresh(held: BootstrapState | null | undefined, incoming: BootstrapState): boolean {
  if (!held) return true;
  const rh = revisionOf(held);
  const ri = revisionOf(incoming);
  if (rh !== null && ri !== null) return ri >= rh;
  const a = wholeSeconds(held.updatedAt);
  const b = wholeSeconds(incoming.updatedAt);
  if (a === null || b === null) return true;
  return b >= a;
}

// The heartbeat as the title bar keeps it: a window it did not send reads as empty.
export type RuntimeSummary = Omit<Bound.HeartbeatPayload, "window"> & { window: Partial<Bound.WindowSnapshot> };

export function runtimeSummary(from: Json | null | undefined, now: Date = new Date()): RuntimeSummary {
  const src = isObject(from) ? from : {};
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    time: now.toISOString(),
    activeWorkspace: text(src.activeWorkspace),
    bridgeMode: text(src.bridgeMode),
    currentSessionId: text(src.currentSessionId),
    window: isObject(src.window) ? (src.window as Partial<Bound.WindowSnapshot>) : {},
  };
}

export function pathKey(path: string): string {
  return path
    .trim()
    .replace(/[/\\]+/g, "/")
    .replace(/\/+$/, "")
    .toLowerCase();
}

export type Tone = "success" | "info" | "danger" | "neutral";
const TONES: Record<string, Tone> = {};
for (const w of ["ready", "completed", "active", "running", "success", "trusted", "connected"]) TONES[w] = "success";
for (const w of ["queued", "baseline", "preview-fallback", "info", "waiting", "streaming", "pending", "windowed"])
  TONES[w] = "info";
for (const w of ["danger", "failed", "error", "warning"]) TONES[w] = "danger";

export function statusTone(word: string): Tone {
  return TONES[String(word ?? "").toLowerCase()] ?? "neutral";
}
