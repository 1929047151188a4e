// Pieces every capability view shares: a section frame, a busy-aware action runner
// and the small status pill.

import { createSignal, type JSX, Show } from "solid-js";
import { errorText } from "../../bridge/errors";
import type { Json } from "../../bridge/state";
import { type Language, translate } from "../../i18n/translate";
import { Value } from "../../i18n/values";
import "./capabilities.css";

// A label built around a name, in the interface language.
export const tr = (language: Language | undefined, text: string, args: Record<string, unknown>) =>
  translate(language ?? "zh", text, args);

// "2026-01-02 10:00:00" from an RFC 3339 text; the zone is the one the back end wrote.
export const shortTime = (t: unknown) => String(t ?? "").replace("T", " ").replace(/(:\d\d)(\.\d+)?([Z+-].*)?$/, "$1");

export const list = (v: unknown): Json[] => (Array.isArray(v) ? v : []);

// Runs one change at a time; a failure shows inline and the page keeps its state.
export function createRunner() {
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");
  const run = async (fn: () => Promise<unknown>): Promise<boolean> => {
    if (busy()) return false;
    setBusy(true);
    setError("");
    try {
      await fn();
      return true;
    } catch (err) {
      setError(errorText(err) || "操作失败");
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

export function Section(props: { id: string; title: string; lead?: string; actions?: JSX.Element; error?: string; children: JSX.Element }) {
  return (
    <section class="settings-section cap-section" data-cap={props.id}>
      <header class="cap-head">
        <div>
          <h2>{props.title}</h2>
          <Show when={props.lead}>
            <p class="cap-lead">{props.lead}</p>
          </Show>
        </div>
        <div class="cap-head__actions">{props.actions}</div>
      </header>
      <Show when={props.error}>
        <p class="cap-error" role="alert">
          {props.error}
        </p>
      </Show>
      {props.children}
    </section>
  );
}

const TONES: Record<string, string> = {
  running: "ok",
  ready: "ok",
  enabled: "ok",
  completed: "ok",
  done: "ok",
  in_progress: "info",
  pending: "muted",
  baseline: "muted",
  warning: "warn",
  error: "bad",
  failed: "bad",
  killed: "bad",
};

export function Pill(props: { status: string; label?: string }) {
  return (
    <span class="cap-pill" data-tone={TONES[props.status] ?? "muted"} data-status={props.status}>
      {props.label ?? <Value of={props.status} />}
    </span>
  );
}

export function Empty(props: { text: string }) {
  return <p class="cap-empty">{props.text}</p>;
}
