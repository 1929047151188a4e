// The browser panel's view of the browser: built from the host-state answer at
// start and then from the host and browser events only.

import type { BrowserHostTab } from "../../bridge/bound";

export type ControlMode = "ai_active" | "human_control" | "confirm_pending" | "picking";

export interface Takeover {
  active: boolean;
  confirming?: boolean;
  reason?: string;
  note?: string;
  deadlineMs?: number;
}

export interface FrameMeta {
  offsetTop: number;
  pageScaleFactor: number;
  deviceWidth: number;
  deviceHeight: number;
  scrollX: number;
  scrollY: number;
}

export interface Frame {
  dataUrl: string;
  ts: number;
  meta: FrameMeta;
}

// A tab as the page shows it, from the host's state or kyn-core's; the host's tab id is not used.
export type BrowserTab = Omit<BrowserHostTab, "id">;

export interface BrowserAction {
  action: string;
  target: string;
  result: string;
  ts: number;
}

export interface Download {
  state: string;
  filename: string;
  path: string;
  receivedBytes: number;
  totalBytes: number;
  executable: boolean;
}

export interface PickedElement {
  ref: string;
  selector: string;
  role: string;
  name: string;
  text: string;
  url: string;
  ts: number;
}

export interface BrowserView {
  running: boolean;
  browserKind: string;
  backend: string;
  currentUrl: string;
  controlMode: string;
  takeover: Takeover;
  frame: Frame | null;
  actions: BrowserAction[];
  downloads: Download[];
  tabs: BrowserTab[];
  picking: boolean;
  picks: PickedElement[];
  cursor: string;
  hostPhase: string;
  navPhase: string;
  navError: string;
  // Why the tab did not follow the page's own move (it stayed where it was).
  refusal: string;
  lastSettledUrl: string;
  lastPageUrl: string;
}

export const ACTIONS_KEPT = 100;
export const DOWNLOADS_KEPT = 50;
export const PICKS_KEPT = 20;

export function initialBrowserView(): BrowserView {
  return {
    running: false,
    browserKind: "",
    backend: "",
    currentUrl: "",
    controlMode: "ai_active",
    takeover: { active: false },
    frame: null,
    actions: [],
    downloads: [],
    tabs: [],
    picking: false,
    picks: [],
    cursor: "",
    hostPhase: "idle",
    navPhase: "idle",
    navError: "",
    refusal: "",
    lastSettledUrl: "",
    lastPageUrl: "",
  };
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const keepLast = <T>(list: T[], item: T, n: number): T[] => [...list, item].slice(-n);

export const isPageUrl = (url: string) => /^(https?|file):/i.test(url.trim());

// Tabs as the events give them; an index of 0 or none falls back to the position.
export function readTabs(value: unknown): BrowserTab[] | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  return value.map((raw, i) => {
    const t = obj(raw);
    const index = num(t.index);
    return { index: index || i, url: str(t.url), title: str(t.title), active: t.active === true };
  });
}

function readMeta(value: unknown): FrameMeta {
  const m = obj(value);
  return {
    offsetTop: num(m.offsetTop),
    pageScaleFactor: num(m.pageScaleFactor) || 1,
    deviceWidth: num(m.deviceWidth),
    deviceHeight: num(m.deviceHeight),
    scrollX: num(m.scrollX),
    scrollY: num(m.scrollY),
  };
}

// "kyn:bridge:browser-host": the native host's own state.
export function applyHostState(view: BrowserView, payload: unknown): BrowserView {
  const p = obj(payload);
  const backend = str(p.backend);
  if (!backend) return view;
  const phase = str(p.phase);
  const url = str(p.url);
  const tabs = readTabs(p.tabs);
  return {
    ...view,
    running: p.running === true,
    backend,
    browserKind: backend,
    currentUrl: url || view.currentUrl,
    hostPhase: phase || view.hostPhase,
    navPhase: phase === "loading" || phase === "failed" ? phase : view.navPhase,
    // Why the page did not load, from the host itself; a new load clears it.
    navError: phase === "failed" ? str(p.error) || view.navError : phase ? "" : view.navError,
    // An error on a tab that did not fail is a move refused: the page stays, the reason shows.
    refusal: phase === "failed" ? "" : str(p.error) || (phase ? "" : view.refusal),
    tabs: tabs ?? view.tabs,
  };
}

// "browser.state" events for another profile than the default one are not ours.
export function eventConcernsProfile(event: unknown, defaultProfile: string): boolean {
  const e = obj(event);
  if (str(e.type) !== "browser.state") return true;
  const profile = str(obj(e.payload).profile);
  return profile === "" || profile === defaultProfile;
}

// One "kyn:bridge:browser-event"; `now` stamps frames that carry no time.
export function applyBrowserEvent(view: BrowserView, event: unknown, now: number = Date.now()): BrowserView {
  const e = obj(event);
  const type = str(e.type);
  const p = obj(e.payload);
  switch (type) {
    case "browser.state": {
      const control = obj(p.control);
      const mode = str(control.mode) || "ai_active";
      const hostPhase = str(p.phase) || view.hostPhase;
      const backend = str(p.backend) || str(p.browser_kind) || view.backend;
      const currentUrl = str(p.current_url) || view.currentUrl;
      const tabs = readTabs(p.tabs);
      return {
        ...view,
        controlMode: mode,
        hostPhase,
        backend,
        currentUrl,
        navError: str(p.last_error),
        navPhase: hostPhase === "loading" || hostPhase === "failed" ? hostPhase : "idle",
        running: p.running === true,
        browserKind: str(p.browser_kind) || backend,
        lastSettledUrl: hostPhase === "ready" || hostPhase === "idle" ? currentUrl : view.lastSettledUrl,
        lastPageUrl: isPageUrl(currentUrl) ? currentUrl : view.lastPageUrl,
        takeover: {
          active: mode === "human_control",
          confirming: mode === "confirm_pending",
          reason: str(control.reason),
          note: str(control.note),
          deadlineMs: num(control.deadline_ms),
        },
        tabs: tabs ?? view.tabs,
      };
    }
    case "browser.action":
      return {
        ...view,
        actions: keepLast(
          view.actions,
          { action: str(p.action), target: str(p.target), result: str(p.result) || "ok", ts: num(p.ts) },
          ACTIONS_KEPT,
        ),
      };
    case "browser.frame": {
      const ts = num(p.ts);
      const dataUrl = str(p.dataUrl) || `/kyn/browser-frame?v=${ts || now}`;
      return { ...view, frame: { dataUrl, ts, meta: readMeta(p.meta) } };
    }
    case "browser.download.started":
    case "browser.download.progress":
    case "browser.download.completed":
      return {
        ...view,
        downloads: keepLast(
          view.downloads,
          {
            state: str(p.state) || type.slice(type.lastIndexOf(".") + 1),
            filename: str(p.filename),
            path: str(p.path),
            receivedBytes: num(p.received_bytes),
            totalBytes: num(p.total_bytes),
            executable: p.executable === true,
          },
          DOWNLOADS_KEPT,
        ),
      };
    case "browser.pick.started":
      return { ...view, picking: true };
    case "browser.pick.stopped":
      return { ...view, picking: false };
    case "browser.pick.selected":
      return {
        ...view,
        picks: keepLast(
          view.picks,
          {
            ref: str(p.ref),
            selector: str(p.selector),
            role: str(p.role),
            name: str(p.name),
            text: str(p.text),
            url: str(p.url),
            ts: num(p.ts),
          },
          PICKS_KEPT,
        ),
      };
    case "browser.takeover.confirm":
      return {
        ...view,
        controlMode: "confirm_pending",
        takeover: {
          active: false,
          confirming: true,
          reason: str(p.reason),
          note: str(p.note),
          deadlineMs: num(p.deadline_ms),
        },
      };
    case "browser.takeover.started":
      return {
        ...view,
        takeover: { active: true, reason: str(p.reason), note: str(p.note), deadlineMs: num(p.deadline_ms) },
      };
    case "browser.takeover.ended":
      return { ...view, controlMode: "ai_active", takeover: { active: false } };
    case "browser.cursor":
      return { ...view, cursor: str(p.cursor) };
    default:
      return view;
  }
}

// The composer's reference to a picked element.
export function pickLabel(pick: PickedElement): string {
  let label = pick.ref || pick.selector || "element";
  if (pick.role) label += ` · ${pick.role}`;
  const name = pick.name || pick.text;
  if (name) label += ` "${name}"`;
  return label;
}

// Native views draw the page when the app runs in the desktop shell or the
// reported engine is one of them.
export function isNativeMode(desktop: boolean, view: Pick<BrowserView, "backend" | "browserKind">): boolean {
  if (desktop) return true;
  const native = (s: string) => ["webview2", "webkit", "webkitgtk"].includes(s.trim().toLowerCase());
  return native(view.backend) || native(view.browserKind);
}
