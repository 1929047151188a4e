// One desktop-control store for the whole front end: drives the switch operations and follows
// "kyn:bridge:desktop-control". States are accepted in generation order; replies of an older
// enabling or disabling are dropped.

import { createSignal } from "solid-js";
import type { DesktopAIState } from "../../bridge/bound";

// The members checkState vouches for; the rest of the record passes through unchecked,
// and the state held before any answer has no capture permission yet.
export type DesktopControlState = Pick<DesktopAIState, "enabled" | "ready" | "generation" | "reason" | "target_title"> &
  Partial<Pick<DesktopAIState, "capture_allowed">> & { [key: string]: unknown };

export type DesktopControlPhase = "idle" | "enabling" | "disabling" | "uncertain";
export type EnableMode = "accessibility" | "window-image";

export type DesktopControlAPI = {
  status(): Promise<unknown>;
  enable(): Promise<unknown>;
  enableWithCapture(): Promise<unknown>;
  disable(): Promise<unknown>;
};

const INITIAL: DesktopControlState = { enabled: false, ready: false, generation: -1 };

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

// Throws "Invalid desktop control status" for anything that is not a state.
export function checkState(value: unknown): DesktopControlState {
  const v = value as Record<string, unknown> | null;
  const ok =
    v !== null &&
    typeof v === "object" &&
    !Array.isArray(v) &&
    typeof v.enabled === "boolean" &&
    typeof v.ready === "boolean" &&
    typeof v.generation === "number" &&
    Number.isSafeInteger(v.generation) &&
    (v.generation as number) >= 0 &&
    !(v.enabled && !v.ready) &&
    (v.reason === undefined || typeof v.reason === "string") &&
    (v.target_title === undefined || typeof v.target_title === "string") &&
    (v.capture_allowed === undefined || typeof v.capture_allowed === "boolean");
  if (!ok) throw new Error("Invalid desktop control status");
  return v as DesktopControlState;
}

export function createDesktopControlStore(api: DesktopControlAPI) {
  const [state, setState] = createSignal<DesktopControlState>(INITIAL);
  const [phase, setPhase] = createSignal<DesktopControlPhase>("idle");
  const [error, setError] = createSignal("");
  const [loaded, setLoaded] = createSignal(false);
  // The reason control switched itself off, kept until the user has seen it.
  const [stopped, setStopped] = createSignal("");
  let operation = 0;
  let disablingIntent = false;
  let pending: Promise<void> | null = null;

  // True when the state was taken.
  function accept(value: unknown): boolean {
    const next = checkState(value);
    if (next.generation < state().generation) return false;
    if (next.enabled && disablingIntent) return false;
    if (state().enabled && !next.enabled && !disablingIntent && next.reason) setStopped(next.reason);
    if (next.enabled) setStopped("");
    setState(next);
    setLoaded(true);
    return true;
  }

  function fail(err: unknown) {
    setError(errorText(err));
    setPhase("uncertain");
  }

  function refresh(): Promise<void> {
    if (pending) return pending;
    const op = operation;
    pending = api
      .status()
      .then(
        (reply) => {
          if (op !== operation) return;
          try {
            if (accept(reply) && !state().enabled && phase() === "uncertain") {
              setPhase("idle");
              setError("");
            }
          } catch (err) {
            fail(err);
          }
        },
        (err) => {
          if (op === operation) fail(err);
        },
      )
      .finally(() => {
        pending = null;
      });
    return pending;
  }

  function receive(payload: unknown) {
    try {
      accept(payload);
    } catch (err) {
      fail(err);
    }
  }

  async function enable(mode: EnableMode) {
    if (phase() !== "idle" || !loaded() || state().enabled) return;
    const op = ++operation;
    disablingIntent = false;
    setError("");
    setStopped("");
    setPhase("enabling");
    try {
      const reply = await (mode === "window-image" ? api.enableWithCapture() : api.enable());
      if (op !== operation) return;
      accept(reply);
      setPhase("idle");
    } catch (err) {
      if (op === operation) fail(err);
    }
  }

  async function disable() {
    if (phase() === "disabling") return;
    const op = ++operation;
    disablingIntent = true;
    setError("");
    setStopped("");
    setPhase("disabling");
    try {
      const reply = await api.disable();
      if (op !== operation) return;
      if (checkState(reply).enabled) throw new Error("Desktop control is still enabled");
      accept(reply);
      if (state().enabled) throw new Error("Desktop control revocation is unconfirmed");
      setPhase("idle");
    } catch (err) {
      if (op === operation) fail(err);
    }
  }

  const enabled = () => state().enabled;
  const canDisable = () => enabled() || phase() === "enabling" || phase() === "uncertain";
  const visible = () => enabled() || phase() !== "idle" || stopped() !== "";
  const dismiss = () => setStopped("");

  return { state, phase, error, loaded, stopped, refresh, receive, enable, disable, dismiss, enabled, canDisable, visible };
}

export type DesktopControlStore = ReturnType<typeof createDesktopControlStore>;
