// Skills and installed plugins: what the agent can invoke, each switchable.

import { For, Show } from "solid-js";
import { Puzzle, RefreshCw, Sparkles } from "lucide-solid";
import type { Client } from "../../bridge/client";
import type { Language } from "../../i18n/translate";
import type { BootstrapState } from "../../bridge/state";
import { PluginSearch } from "../plugins/PluginSearch";
import { MarketPanel } from "../market/MarketPanel";
import { Value } from "../../i18n/values";
import { createRunner, Empty, list, Pill, tr } from "./common";

export function SkillsAppsPage(props: { state: BootstrapState | null; client: Client; language: Language }) {
  const skills = () => list(props.state?.skills);
  const plugins = () => list(props.state?.plugins);
  const runner = createRunner();

  return (
    <section class="chat-canvas cap-page" data-page="skills-apps">
      <header class="cap-head">
        <p class="cap-lead">技能是可复用的工作方法，插件为智能体带来新的命令与工具。</p>
        <div class="cap-head__actions">
          <button type="button" data-action="skills-reload" disabled={runner.busy()} onClick={() => void runner.run(() => props.client.reloadSkills())}>
            <RefreshCw size={14} /> 重新加载技能
          </button>
        </div>
      </header>
      <Show when={runner.error()}>
        <p class="cap-error" role="alert">
          {runner.error()}
        </p>
      </Show>
      <h2 class="cap-title">
        <Sparkles size={15} /> 技能 <span class="cap-count">{skills().length}</span>
      </h2>
      <Show when={skills().length} fallback={<Empty text="暂无技能。" />}>
        <ul class="cap-cards" data-list="skills">
          <For each={skills()}>
            {(s) => (
              <li class="cap-card" data-name={s.name}>
                <div class="cap-card__body">
                  <div class="cap-card__title">
                    <span class="cap-strong" translate="no">
                      {s.name}
                    </span>
                    <Show when={s.argumentHint}>
                      <code class="cap-sub" translate="no">
                        {s.argumentHint}
                      </code>
                    </Show>
                    <Show when={s.active}>
                      <Pill status="running" label="已激活" />
                    </Show>
                  </div>
                  <p class="cap-sub" translate="no">
                    {s.description}
                  </p>
                  <div class="cap-tags">
                    <Show when={s.source}>
                      <Value class="cap-tag" of={s.source} />
                    </Show>
                    <Show when={s.userInvocable}>
                      <span class="cap-tag">可手动调用</span>
                    </Show>
                    <Show when={s.disableModelInvocation}>
                      <span class="cap-tag">仅手动</span>
                    </Show>
                    <For each={list(s.allowedTools)}>
                      {(t) => (
                        <span class="cap-tag cap-mono" translate="no">
                          {String(t)}
                        </span>
                      )}
                    </For>
                  </div>
                </div>
                <label class="cap-check">
                  <input
                    type="checkbox"
                    aria-label={tr(props.language, "启用技能 {name}", { name: s.name })}
                    checked={!!s.enabled}
                    disabled={runner.busy()}
                    onChange={(e) => void runner.run(() => props.client.setSkillEnabled(s.name, e.currentTarget.checked))}
                  />
                  <span>启用</span>
                </label>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <h2 class="cap-title">
        <Puzzle size={15} /> 已安装插件 <span class="cap-count">{plugins().length}</span>
      </h2>
      <Show when={plugins().length} fallback={<Empty text="尚未安装插件。" />}>
        <ul class="cap-cards" data-list="plugins">
          <For each={plugins()}>
            {(p) => (
              <li class="cap-card" data-name={p.name}>
                <div class="cap-card__body">
                  <div class="cap-card__title">
                    <span class="cap-strong" translate="no">
                      {p.name}
                    </span>
                    <Show when={p.source}>
                      <Value class="cap-tag" of={p.source} />
                    </Show>
                  </div>
                  <p class="cap-sub" translate="no">
                    {p.description}
                  </p>
                  <Show when={p.command}>
                    <code class="cap-sub cap-mono" translate="no">
                      {p.command}
                    </code>
                  </Show>
                </div>
                <label class="cap-check">
                  <input
                    type="checkbox"
                    aria-label={tr(props.language, "启用插件 {name}", { name: p.name })}
                    checked={!!p.enabled}
                    disabled={runner.busy()}
                    onChange={(e) => void runner.run(() => props.client.setPluginEnabled(p.name, e.currentTarget.checked))}
                  />
                  <span>启用</span>
                </label>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <PluginSearch client={props.client} onInstalled={() => void props.client.loadBootstrap().catch(() => {})} />
      <MarketPanel client={props.client} onChanged={() => void props.client.loadBootstrap().catch(() => {})} />
    </section>
  );
}
