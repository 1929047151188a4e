// The sections of the settings page, in the order of its side list. A feature adds
// its section here; the page draws the list and the chosen section.

import type { JSX } from "solid-js";
import type { Client } from "../../bridge/client";
import type { BootstrapState } from "../../bridge/state";
import type { Language } from "../../i18n/translate";
import type { SkinStore } from "../../skins/state";
import { SkinSection } from "../../skins/SkinSection";
import { ConnectionsSection } from "../models/ConnectionsSection";
import { ModelsSection } from "../models/ModelsSection";

export interface SettingsContext {
  state: BootstrapState | null;
  client: Client;
  desktop: boolean;
  language: Language;
  // Reloads the whole snapshot after a change the page cannot patch itself.
  reload: () => void;
  showError: (err: unknown) => void;
  skin: {
    store: SkinStore;
    pick: string;
    onPick: (id: string | null) => void;
  };
}

export interface SettingsSectionEntry {
  id: string;
  title: string;
  render: (ctx: SettingsContext) => JSX.Element;
}

export const SETTINGS_SECTIONS: SettingsSectionEntry[] = [
  {
    id: "appearance",
    title: "外观",
    render: (ctx) => (
      <SkinSection
        client={ctx.client}
        store={ctx.skin.store}
        desktop={ctx.desktop}
        language={ctx.language}
        pick={ctx.skin.pick}
        onPick={ctx.skin.onPick}
        onPickedRemoved={ctx.reload}
      />
    ),
  },
  { id: "models", title: "模型", render: (ctx) => <ModelsSection ctx={ctx} /> },
  { id: "connections", title: "服务商连接", render: (ctx) => <ConnectionsSection ctx={ctx} /> },
];

// The section a request names, else the first one.
export function sectionFor(id: string, sections: SettingsSectionEntry[] = SETTINGS_SECTIONS): SettingsSectionEntry {
  return sections.find((s) => s.id === id) ?? sections[0];
}
