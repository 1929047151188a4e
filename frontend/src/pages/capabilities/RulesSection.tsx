// Rules documents: the global one and one per workspace, edited as Markdown with a
// preview, saved to disk by the back end, or reset to the template.

import { createEffect, createMemo, createSignal, For, Show } from "solid-js";
import { Eye, PenLine, RotateCcw, Save } from "lucide-solid";
import type { Json } from "../../bridge/state";
import { renderMarkdown } from "../chat/markdown";
import type { SettingsContext } from "../settings/sections";
import { createRunner, list, Section } from "./common";

export function rulesDocuments(state: Json | null | undefined): Json[] {
  const rs = state?.rulesState;
  const out: Json[] = [];
  if (rs?.global) out.push(rs.global);
  return out.concat(list(rs?.workspaces));
}

export function RulesSection(props: { ctx: SettingsContext }) {
  const docs = createMemo(() => rulesDocuments(props.ctx.state));
  const runner = createRunner();
  const [chosen, setChosen] = createSignal("");
  const [text, setText] = createSignal("");
  const [preview, setPreview] = createSignal(false);
  const [saved, setSaved] = createSignal("");
  const current = () => docs().find((d) => d.id === chosen()) ?? docs().find((d) => d.active) ?? docs()[0];
  // Another document, or new content on disk, replaces the editor's text; a
  // snapshot that leaves both alone keeps what is being typed.
  const loaded = createMemo(() => `${current()?.id ?? ""}\u0000${current()?.content ?? ""}`);
  createEffect(() => setText(loaded().slice(loaded().indexOf("\u0000") + 1)));

  const request = (d: Json) => ({ scope: d.scope, workspacePath: d.workspacePath ?? "" });
  const save = async () => {
    const d = current();
    if (!d) return;
    if (await runner.run(() => props.ctx.client.saveRules({ ...request(d), value: text() }))) setSaved(d.path);
  };
  const reset = async () => {
    const d = current();
    if (d && (await runner.run(() => props.ctx.client.resetRules(request(d))))) setSaved(d.path);
  };

  return (
    <Section id="rules" title="规则" lead="给智能体的长期指令：全局规则与每个工作区的 KYN.md / AGENTS.md。" error={runner.error()}>
      <div class="cap-split">
        <ul class="cap-doclist" data-list="rules">
          <For each={docs()}>
            {(d) => (
              <li>
                <button
                  type="button"
                  classList={{ active: current()?.id === d.id }}
                  data-rules-id={d.id}
                  onClick={() => {
                    setChosen(d.id);
                    setSaved("");
                  }}
                >
                  <span class="cap-strong" translate={d.scope === "global" ? undefined : "no"}>
                    {d.scope === "global" ? "全局规则" : d.title}
                  </span>
                  <span class="cap-sub">{d.exists ? "已存在" : "未创建"}</span>
                </button>
              </li>
            )}
          </For>
        </ul>
        <Show when={current()}>
          {(d) => (
            <div class="cap-editor" data-rules-path={d().path}>
              <div class="cap-editor__bar">
                <code class="cap-clip" title={d().path} translate="no">
                  {d().path}
                </code>
                <div class="cap-head__actions">
                  <button type="button" aria-pressed={preview()} data-action="rules-preview" onClick={() => setPreview(!preview())}>
                    {preview() ? <PenLine size={14} /> : <Eye size={14} />} {preview() ? "编辑" : "预览"}
                  </button>
                  <button type="button" data-action="rules-reset" disabled={runner.busy()} onClick={() => void reset()}>
                    <RotateCcw size={14} /> 恢复模板
                  </button>
                  <button type="button" class="primary" data-action="rules-save" disabled={runner.busy()} onClick={() => void save()}>
                    <Save size={14} /> 保存
                  </button>
                </div>
              </div>
              <Show
                when={preview()}
                fallback={
                  <textarea class="cap-mono cap-editor__text" name="rules-text" spellcheck={false} value={text()} onInput={(e) => setText(e.currentTarget.value)} />
                }
              >
                <div class="cap-markdown" translate="no" innerHTML={renderMarkdown(text())} />
              </Show>
              <Show when={saved() === d().path}>
                <p class="cap-note" role="status">
                  已保存
                </p>
              </Show>
            </div>
          )}
        </Show>
      </div>
    </Section>
  );
}
