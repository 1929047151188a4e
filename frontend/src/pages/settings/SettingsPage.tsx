// The settings page: a side list of sections and the chosen one.

import { For, Show } from "solid-js";
import { type SettingsContext, sectionFor, SETTINGS_SECTIONS } from "./sections";
import "./settings.css";

export function SettingsPage(props: { ctx: SettingsContext; section: string; onSection: (id: string) => void }) {
  const current = () => sectionFor(props.section);
  // Sections render once; reading the context through props keeps its state current.
  const ctx = new Proxy({} as SettingsContext, { get: (_t, key) => props.ctx[key as keyof SettingsContext] });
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
        {/* Keyed: a component runs once, so the chosen section must remount it. */}
        <Show when={current()} keyed>
          {(s) => s.render(ctx)}
        </Show>
      </div>
    </div>
  );
}
