// MCP servers: the list kyn-core holds, with add/edit, JSON import, enable and remove.

import { createSignal, For, Show } from "solid-js";
import { Pencil, Plus, Trash2, Upload } from "lucide-solid";
import type { MCPServerCard } from "../../bridge/bound";
import type { SettingsContext } from "../settings/sections";
import { createRunner, Empty, list, Section, tr } from "./common";

// A server being edited, with the name it was saved under (blank for a new one).
type Draft = MCPServerCard & { original: string };

const blank = (): Draft => ({ original: "", name: "", type: "stdio", target: "", enabled: true });

export function McpSection(props: { ctx: SettingsContext }) {
  const servers = () => list(props.ctx.state?.mcpServers);
  const runner = createRunner();
  const [draft, setDraft] = createSignal<Draft | null>(null);
  const [importing, setImporting] = createSignal(false);
  const [raw, setRaw] = createSignal("");

  const save = async () => {
    const d = draft();
    if (!d) return;
    if (!d.name.trim()) return runner.setError("请填写服务器名称");
    const ok = await runner.run(async () => {
      // A rename is a new entry: the old one goes once the new one is saved.
      await props.ctx.client.upsertMCP(d.name, d.type, d.target, d.enabled);
      if (d.original && d.original !== d.name.trim()) await props.ctx.client.deleteMCP(d.original);
    });
    if (ok) setDraft(null);
  };
  const importJSON = async () => {
    if (await runner.run(() => props.ctx.client.importMCPJSON(raw()))) {
      setImporting(false);
      setRaw("");
    }
  };

  return (
    <Section
      id="mcp"
      title="MCP 服务器"
      lead="智能体可调用的外部工具服务，由内核保存。"
      error={runner.error()}
      actions={
        <>
          <button type="button" data-action="mcp-import" onClick={() => setImporting(!importing())}>
            <Upload size={14} /> 导入 JSON
          </button>
          <button type="button" class="primary" data-action="mcp-add" onClick={() => setDraft(blank())}>
            <Plus size={14} /> 添加服务器
          </button>
        </>
      }
    >
      <Show when={importing()}>
        <div class="cap-form" data-form="mcp-import">
          <label>
            <span>MCP 配置 JSON</span>
            <textarea
              rows={6}
              class="cap-mono"
              placeholder='{"mcpServers": {"name": {"command": "…"}}}'
              value={raw()}
              onInput={(e) => setRaw(e.currentTarget.value)}
            />
          </label>
          <div class="cap-form__actions">
            <button type="button" onClick={() => setImporting(false)}>
              取消
            </button>
            <button type="button" class="primary" disabled={runner.busy() || !raw().trim()} onClick={() => void importJSON()}>
              导入
            </button>
          </div>
        </div>
      </Show>
      <Show when={draft()}>
        {(d) => (
          <div class="cap-form cap-form--grid" data-form="mcp">
            <label>
              <span>名称</span>
              <input name="mcp-name" value={d().name} onInput={(e) => setDraft({ ...d(), name: e.currentTarget.value })} />
            </label>
            <label>
              <span>类型</span>
              <select name="mcp-type" value={d().type} onChange={(e) => setDraft({ ...d(), type: e.currentTarget.value })}>
                <option value="stdio">stdio</option>
                <option value="http">http</option>
                <option value="sse">sse</option>
              </select>
            </label>
            <label class="cap-form__wide">
              <span>命令或地址</span>
              <input name="mcp-target" class="cap-mono" value={d().target} onInput={(e) => setDraft({ ...d(), target: e.currentTarget.value })} />
            </label>
            <label class="cap-check">
              <input type="checkbox" checked={d().enabled} onChange={(e) => setDraft({ ...d(), enabled: e.currentTarget.checked })} />
              <span>启用</span>
            </label>
            <div class="cap-form__actions">
              <button type="button" onClick={() => setDraft(null)}>
                取消
              </button>
              <button type="button" class="primary" data-action="mcp-save" disabled={runner.busy()} onClick={() => void save()}>
                保存
              </button>
            </div>
          </div>
        )}
      </Show>
      <Show when={servers().length} fallback={<Empty text="尚未配置 MCP 服务器。" />}>
        <table class="cap-table" data-list="mcp">
          <thead>
            <tr>
              <th>名称</th>
              <th>类型</th>
              <th>命令或地址</th>
              <th>启用</th>
              <th />
            </tr>
          </thead>
          <tbody>
            <For each={servers()}>
              {(s) => (
                <tr data-name={s.name}>
                  <td class="cap-strong" translate="no">
                    {s.name}
                  </td>
                  <td translate="no">{s.type}</td>
                  <td class="cap-mono cap-clip" title={s.target} translate="no">
                    {s.target}
                  </td>
                  <td>
                    <input
                      type="checkbox"
                      aria-label={tr(props.ctx.language, "启用 {name}", { name: s.name })}
                      checked={!!s.enabled}
                      disabled={runner.busy()}
                      onChange={(e) => void runner.run(() => props.ctx.client.setMCPEnabled(s.name, e.currentTarget.checked))}
                    />
                  </td>
                  <td class="cap-row-actions">
                    <button
                      type="button"
                      class="icon"
                      aria-label={tr(props.ctx.language, "编辑 {name}", { name: s.name })}
                      onClick={() => setDraft({ original: s.name, name: s.name, type: s.type || "stdio", target: s.target ?? "", enabled: !!s.enabled })}
                    >
                      <Pencil size={14} />
                    </button>
                    <button
                      type="button"
                      class="icon danger"
                      aria-label={tr(props.ctx.language, "删除 {name}", { name: s.name })}
                      disabled={runner.busy()}
                      onClick={() => void runner.run(() => props.ctx.client.deleteMCP(s.name))}
                    >
                      <Trash2 size={14} />
                    </button>
                  </td>
                </tr>
              )}
            </For>
          </tbody>
        </table>
      </Show>
    </Section>
  );
}
