// The settings page: a side list of sections and the chosen one.

import { For, Show, createEffect, on } from "solid-js";
import { type SettingsContext, sectionFor, SETTINGS_SECTIONS } from "./sections";
import { createSettingsForm } from "./form";
import "./settings.css";

export function SettingsPage(props: { ctx: SettingsContext; section: string; onSection: (id: string) => void }) {
  const current = () => sectionFor(props.section);
  const form = createSettingsForm({
    settings: () => (props.ctx.state as any)?.settings,
    state: () => props.ctx.state,
    client: () => props.ctx.client,
  });
  createEffect(on(() => current().id, () => form.clearStatus(), { defer: true }));
  // A picked skin is saved with the other settings.
  createEffect(
    on(
      () => props.ctx.skin.pick,
      (pick) => {
        if (pick !== form.edit().skinId) void form.change({ skinId: pick });
      },
      { defer: true },
    ),
  );
  // Getters keep every member live for the sections, which are drawn once per choice.
  const ctx: SettingsContext = {
    get state() {
      return props.ctx.state;
    },
    get client() {
      return props.ctx.client;
    },
    get desktop() {
      return props.ctx.desktop;
    },
    get language() {
      return props.ctx.language;
    },
    get skin() {
      return props.ctx.skin;
    },
    reload: () => props.ctx.reload(),
    showError: (err) => props.ctx.showError(err),
    form,
  };
  return (
    <div class="settings-page" data-section={current().id}>
      <nav class="settings-nav" aria-label="设置分区">
        <For each={SETTINGS_SECTIONS}>
          {(s) => (
            <button
              type="button"
              classList={{ active: current().id === s.id }}
              aria-current={current().id === s.id ? "page" : undefined}
              data-section={s.id}
              onClick={() => props.onSection(s.id)}
            >
              {s.title}
            </button>
          )}
        </For>
      </nav>
      <div class="settings-body">
        {/* Controls drawn before the saved settings arrive would show defaults, and a change
            there would save those defaults over the user's settings. */}
        <Show when={props.ctx.state} fallback={<p class="settings-loading">正在加载设置…</p>}>
          <Show when={current()} keyed>
            {(section) => section.render(ctx)}
          </Show>
        </Show>
      </div>
    </div>
  );
}
