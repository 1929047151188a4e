// Language servers: detect one for a language, start or install the listed ones,
// and the diagnostics they reported.

import { createSignal, For, Show } from "solid-js";
import { Download, Play, Search } from "lucide-solid";
import type { SettingsContext } from "../settings/sections";
import { createRunner, Empty, list, Pill, Section, tr } from "./common";

export function LspSection(props: { ctx: SettingsContext }) {
  const servers = () => list(props.ctx.state?.lspServers);
  const diagnostics = () => list(props.ctx.state?.diagnostics?.lspDiagnostics) as unknown as string[];
  const runner = createRunner();
  const [language, setLanguage] = createSignal("");
  // What the last action found: the calls answer with a fresh snapshot, never an error.
  const [notice, setNotice] = createSignal("");
  const act = async (what: "detect" | "start" | "install", name: string, call: () => Promise<any>) => {
    setNotice("");
    let next: any = null;
    if (!(await runner.run(async () => (next = await call())))) return;
    const server = list(next?.lspServers).find((s) => s.language === name);
    const say = (text: string) => setNotice(tr(props.ctx.language, text, { name }));
    if (what === "detect") say(server ? "已找到 {name} 的语言服务器" : "未找到 {name} 的语言服务器");
    else if (what === "start") say(server?.status === "running" ? "{name} 语言服务器已启动" : "{name} 语言服务器未能启动，请查看下方诊断");
    else say(!server || server.status === "not-installed" ? "{name} 语言服务器未能安装，请查看下方诊断" : "{name} 语言服务器已安装");
  };

  return (
    <Section id="lsp" title="LSP 语言服务" lead="为代码导航与诊断提供语言服务器。" error={runner.error()}>
      <div class="cap-inline" data-form="lsp-detect">
        <input name="lsp-language" placeholder="语言，例如 Go" value={language()} onInput={(e) => setLanguage(e.currentTarget.value)} />
        <button
          type="button"
          data-action="lsp-detect"
          disabled={runner.busy() || !language().trim()}
          onClick={() => void act("detect", language().trim(), () => props.ctx.client.detectLSP(language()))}
        >
          <Search size={14} /> {runner.busy() ? "检测中…" : "检测"}
        </button>
      </div>
      <Show when={notice()}>
        <p class="cap-notice" role="status">
          {notice()}
        </p>
      </Show>
      <Show when={servers().length} fallback={<Empty text="尚未发现语言服务器。" />}>
        <table class="cap-table" data-list="lsp">
          <thead>
            <tr>
              <th>语言</th>
              <th>状态</th>
              <th>命令</th>
              <th />
            </tr>
          </thead>
          <tbody>
            <For each={servers()}>
              {(s) => (
                <tr data-language={s.language}>
                  <td class="cap-strong" translate="no">
                    {s.language}
                  </td>
                  <td>
                    <Pill status={s.status} />
                  </td>
                  <td class="cap-mono cap-clip" translate="no">
                    {s.command}
                  </td>
                  <td class="cap-row-actions">
                    <button type="button" class="icon" aria-label={tr(props.ctx.language, "启动 {name}", { name: s.language })} disabled={runner.busy()} onClick={() => void act("start", s.language, () => props.ctx.client.startLSP(s.language))}>
                      <Play size={14} />
                    </button>
                    <button type="button" class="icon" aria-label={tr(props.ctx.language, "安装 {name}", { name: s.language })} disabled={runner.busy()} onClick={() => void act("install", s.language, () => props.ctx.client.installLSP(s.language))}>
                      <Download size={14} />
                    </button>
                  </td>
                </tr>
              )}
            </For>
          </tbody>
        </table>
      </Show>
      <h3>诊断</h3>
      <Show when={diagnostics().length} fallback={<Empty text="暂无诊断。" />}>
        <ul class="cap-lines cap-mono" data-list="lsp-diagnostics" translate="no">
          <For each={diagnostics()}>{(line) => <li>{line}</li>}</For>
        </ul>
      </Show>
    </Section>
  );
}
