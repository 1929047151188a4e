// The edit copy and its save cycle: every change is saved at once; an incoming state
// replaces a clean edit copy and clears the dirty flag once it has caught up.

import { createEffect, createSignal, on, onCleanup } from "solid-js";
import type { Client } from "../../bridge/client";
import { rememberApp } from "../external/apps";
import { currentModelReasons } from "../models/records";
import { canonicalSandbox, followState, requestFromSettings, type SettingsRequest } from "./model";

export type SaveStatus = "idle" | "saving" | "saved" | "error";

export interface SettingsForm {
  edit: () => SettingsRequest;
  dirty: () => boolean;
  status: () => SaveStatus;
  statusText: () => string;
  // The fields of the change that failed last; its error shows beside them.
  failed: () => readonly string[];
  change: (patch: Partial<SettingsRequest>) => Promise<void>;
  // A switch into full access waits here for the user's answer.
  confirming: () => boolean;
  confirmFullAccess: () => Promise<void>;
  declineFullAccess: () => void;
  // Another section is shown: what this one reported stays with it.
  clearStatus: () => void;
}

export const FULL_ACCESS = "danger-full-access";

const errorText = (err: unknown) => {
  const raw = err instanceof Error ? err.message : typeof err === "string" ? err : "";
  return raw.trim();
};

export function createSettingsForm(opts: {
  settings: () => any;
  state: () => any;
  client: () => Client;
}): SettingsForm {
  const saved = () => requestFromSettings(opts.settings());
  const [edit, setEdit] = createSignal<SettingsRequest>(saved());
  const [dirty, setDirty] = createSignal(false);
  const [status, setStatus] = createSignal<SaveStatus>("idle");
  const [statusText, setStatusText] = createSignal("");
  const [failed, setFailed] = createSignal<readonly string[]>([]);
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(idleTimer));

  createEffect(
    on(opts.settings, () => {
      const next = followState(edit(), dirty(), saved());
      setEdit(next.edit);
      setDirty(next.dirty);
    }, { defer: true }),
  );

  const [pending, setPending] = createSignal<Partial<SettingsRequest> | null>(null);

  const request = (e: SettingsRequest): SettingsRequest => {
    const state = opts.state() ?? {};
    const base = saved();
    const chain = (key: "executionMode" | "sandboxMode" | "reasoningLevel") => e[key] || state[key] || base[key] || "";
    return {
      ...e,
      executionMode: chain("executionMode"),
      sandboxMode: canonicalSandbox(chain("sandboxMode")),
      // A model without a reasoning effort would refuse any other level.
      reasoningLevel: currentModelReasons(state) ? chain("reasoningLevel") || "off" : "off",
    };
  };

  // Each save writes the whole document, so two in flight could land in either order and
  // the older one would undo the newer change. One at a time; a later one sends the edit
  // copy as it stands when its turn comes, which holds every change made meanwhile.
  let saving: Promise<void> = Promise.resolve();
  function save(fields: string[]): Promise<void> {
    const run = saving.then(() => saveNow(fields));
    saving = run.catch(() => {});
    return run;
  }

  async function saveNow(fields: string[]) {
    const e = edit();
    clearTimeout(idleTimer);
    setFailed([]);
    setStatus("saving");
    setStatusText("正在保存");
    try {
      await opts.client().saveSettings(request(e));
      // A new default is what the next "用外部应用打开" uses.
      if (e.defaultOpenApp) rememberApp(e.defaultOpenApp);
      setStatus("saved");
      setStatusText("已保存");
      idleTimer = setTimeout(() => {
        setStatus("idle");
        setStatusText("");
      }, 3000);
    } catch (err) {
      const reason = errorText(err) || "保存设置失败";
      setStatus("error");
      setStatusText(reason);
      setFailed(fields);
      try {
        await opts.client().loadBootstrap();
      } catch {
        // the reset below still uses the last state
      }
      setEdit(saved());
      setDirty(false);
    }
  }

  return {
    edit,
    dirty,
    status,
    statusText,
    failed,
    change: async (patch) => {
      if (patch.sandboxMode === FULL_ACCESS && edit().sandboxMode !== FULL_ACCESS) {
        setPending(patch);
        return;
      }
      const next = { ...edit(), ...patch };
      setEdit(next);
      setDirty(true);
      await save(Object.keys(patch));
    },
    clearStatus: () => {
      clearTimeout(idleTimer);
      setStatus("idle");
      setStatusText("");
      setFailed([]);
    },
    confirming: () => pending() !== null,
    confirmFullAccess: async () => {
      const patch = pending();
      setPending(null);
      if (!patch) return;
      setEdit({ ...edit(), ...patch });
      await save(Object.keys(patch));
    },
    declineFullAccess: () => setPending(null),
  };
}
