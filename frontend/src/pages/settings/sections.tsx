// The sections of the settings page, in the order of its side list. A feature adds
// its section here; the page draws the list and the chosen section.

import type { JSX } from "solid-js";
import type { Client } from "../../bridge/client";
import type { BootstrapState } from "../../bridge/state";
import type { Language } from "../../i18n/translate";
import type { SkinStore } from "../../skins/state";
import { SkinSection } from "../../skins/SkinSection";
import { CAPABILITY_SECTIONS } from "../capabilities/sections";
import { WorktreeSection } from "../workspace/WorktreeSection";
import { BrowserSettingsSection } from "../browser/BrowserSettingsSection";
import { DesktopControlSection } from "../desktop/DesktopControl";
import type { SettingsForm } from "./form";
import { AboutSection, AppearanceControls, GeneralSection, GitSection, MemorySection, PersonaSection } from "./SettingsSections";
import { ConnectionsSection } from "../models/ConnectionsSection";
import { ModelsSection } from "../models/ModelsSection";
import { PetSettings } from "../pet/PetSettings";
import { UpdateSection } from "../update/UpdateSection";
import { RecordingsSection } from "../recording/RecordingsSection";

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
  // The edit copy of the settings documents; the page provides it.
  form?: SettingsForm;
}

export interface SettingsSectionEntry {
  id: string;
  title: string;
  render: (ctx: SettingsContext) => JSX.Element;
}

export const SETTINGS_SECTIONS: SettingsSectionEntry[] = [
  { id: "general", title: "常规", render: (ctx) => <GeneralSection ctx={ctx} /> },
  {
    id: "appearance",
    title: "外观",
    render: (ctx) => (
      <>
        <AppearanceControls ctx={ctx} />
        <SkinSection
          client={ctx.client}
          store={ctx.skin.store}
          desktop={ctx.desktop}
          language={ctx.language}
          pick={ctx.skin.pick}
          onPick={ctx.skin.onPick}
          onPickedRemoved={() => {
            // The removed skin was in use: the default takes its place before anything
            // else is saved, or every later save would name a skin that is gone.
            ctx.skin.onPick("");
            ctx.reload();
          }}
        />
      </>
    ),
  },
  { id: "companion", title: "搭档宠物", render: (ctx) => <PetSettings ctx={ctx} /> },
  { id: "persona", title: "个性化", render: (ctx) => <PersonaSection ctx={ctx} /> },
  { id: "models", title: "模型", render: (ctx) => <ModelsSection ctx={ctx} /> },
  { id: "connections", title: "服务商连接", render: (ctx) => <ConnectionsSection ctx={ctx} /> },
  { id: "git", title: "Git", render: (ctx) => <GitSection ctx={ctx} /> },
  { id: "memory", title: "记忆", render: (ctx) => <MemorySection ctx={ctx} /> },
  ...CAPABILITY_SECTIONS,
  { id: "desktop", title: "桌面控制", render: (ctx) => <DesktopControlSection client={ctx.client} /> },
  { id: "worktree", title: "工作树", render: (ctx) => <WorktreeSection ctx={ctx} /> },
  { id: "update", title: "软件更新", render: (ctx) => <UpdateSection language={ctx.language} /> },
  { id: "browser", title: "浏览器", render: (ctx) => <BrowserSettingsSection ctx={ctx} /> },
  { id: "recording", title: "录制记录", render: (ctx) => <RecordingsSection client={ctx.client} language={ctx.language} /> },
  { id: "about", title: "关于", render: (ctx) => <AboutSection ctx={ctx} /> },
];

// The section a request names, else the first one.
export function sectionFor(id: string, sections: SettingsSectionEntry[] = SETTINGS_SECTIONS): SettingsSectionEntry {
  return sections.find((s) => s.id === id) ?? sections[0];
}
