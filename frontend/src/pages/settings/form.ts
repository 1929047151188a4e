// The edit copy and its save cycle: every change is saved at once; an incoming state
// replaces a clean edit copy and clears the dirty flag once it has caught up.

import { createEffect, createSignal, on, onCleanup } from "solid-js";
import type { Client } from "../../bridge/client";
import { rememberApp } from "../external/apps";
import { followState, requestFromSettings, type SettingsRequest } from "./model";

export type SaveStatus = "idle" | "saving" | "saved" | "error";

export interface SettingsForm {
  edit: () => SettingsRequest;
  dirty: () => boolean;
  status: () => SaveStatus;
  statusText: () => string;
  change: (patch: Partial<SettingsRequest>) => Promise<void>;
}

const errorText = (err: unknown) => {
  const raw = err instanceof Error ? err.message : typeof err === "string" ? err : "";
  return raw.trim();
};

export function createSettingsForm(opts: {
  settings: () => any;
  state: () => any;
  client: () => Client;
  showError: (err: unknown) => void;
}): SettingsForm {
  const saved = () => requestFromSettings(opts.settings());
  const [edit, setEdit] = createSignal<SettingsRequest>(saved());
  const [dirty, setDirty] = createSignal(false);
  const [status, setStatus] = createSignal<SaveStatus>("idle");
  const [statusText, setStatusText] = createSignal("");
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(idleTimer));

  createEffect(
    on(opts.settings, () => {
      const next = followState(edit(), dirty(), saved());
      setEdit(next.edit);
      setDirty(next.dirty);
    }, { defer: true }),
  );

  const request = (e: SettingsRequest): SettingsRequest => {
    const state = opts.state() ?? {};
    const base = saved();
    return {
      ...e,
      executionMode: e.executionMode || state.executionMode || base.executionMode,
      reasoningLevel: e.reasoningLevel || state.reasoningLevel || base.reasoningLevel || "off",
    };
  };

  async function save(e: SettingsRequest) {
    clearTimeout(idleTimer);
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
      opts.showError(reason);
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
    change: async (patch) => {
      const next = { ...edit(), ...patch };
      setEdit(next);
      setDirty(true);
      await save(next);
    },
  };
}
