// The browser view shared by the panel and the settings: built from the host
// state at start and then from the browser events.

import { createSignal } from "solid-js";
import type { Client } from "../../bridge/client";
import { subscribe } from "../../bridge/runtime";
import { applyBrowserEvent, applyHostState, eventConcernsProfile, initialBrowserView, pickLabel, type BrowserView } from "./state";

export const [browserView, setBrowserView] = createSignal<BrowserView>(initialBrowserView());
export const [defaultProfile, setDefaultProfile] = createSignal("default");

export interface BrowserHooks {
  // Opens the preview panel on the browser tab, unless the user left it.
  reveal: () => void;
  // Take-over requests and picked elements for the composer.
  takeover?: (t: BrowserView["takeover"] | null) => void;
  picked?: (label: string) => void;
}

let client: Client | null = null;
let hooks: BrowserHooks = { reveal: () => {} };

export const browserClient = (): Client | null => client;

export function onBrowserEvent(event: unknown, now: number = Date.now()): void {
  if (!eventConcernsProfile(event, defaultProfile())) return;
  const next = applyBrowserEvent(browserView(), event, now);
  setBrowserView(next);
  const type = (event as { type?: unknown })?.type;
  if (type === "browser.takeover.confirm" || type === "browser.takeover.started") {
    hooks.takeover?.(next.takeover);
    hooks.reveal();
  } else if (type === "browser.takeover.ended") {
    hooks.takeover?.(null);
  } else if (type === "browser.action") {
    hooks.reveal();
  } else if (type === "browser.pick.selected") {
    const pick = next.picks.at(-1);
    if (pick) hooks.picked?.(pickLabel(pick));
  }
}

export function onHostState(payload: unknown): void {
  setBrowserView(applyHostState(browserView(), payload));
}

// Called once by the app; returns the unsubscribe.
export function connectBrowser(c: Client, h: BrowserHooks): () => void {
  client = c;
  hooks = h;
  const offs = [
    subscribe("kyn:bridge:browser-host", (ev) => onHostState(ev.data)),
    subscribe("kyn:bridge:browser-event", (ev) => onBrowserEvent(ev.data)),
  ];
  void Promise.resolve()
    .then(() => c.browserHostState())
    .then(onHostState)
    .catch(() => {});
  return () => offs.forEach((off) => off());
}
