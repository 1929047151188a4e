// The sections of the settings page that edit the settings documents: general,
// appearance, personalization, Git, memory and about.

import { For, type JSX, Show, createContext, createResource, createSignal, useContext } from "solid-js";
import { Activity, Download, FolderOpen, MessageSquare, RotateCcw } from "lucide-solid";
import { appName } from "../external/apps";
import { FeedbackDialog } from "../feedback/FeedbackDialog";
import { Confirm } from "../workspace/Confirm";
import { FULL_ACCESS, type SettingsForm } from "./form";
import {
  DEFAULT_PROMPT_TIMEOUT,
  PERSONA_INSTRUCTIONS_MAX,
  STORAGE_KEYS,
  type StorageKey,
  clampInstructions,
  maskProxyUrl,
  timeoutMinutes,
} from "./model";
import type { SettingsContext } from "./sections";
import { t } from "../../i18n/translate";

// `name`: the label is a name (a language, a theme) and reads the same in every language.
type Option = { value: string; label: string; name?: boolean };

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err ?? "")).trim();

// The form of the section a row is drawn in: a failed save shows beside its field too,
// where the user is looking, besides the section's status at its head.
const SectionForm = createContext<SettingsForm>();

function Row(props: { label: string; desc?: JSX.Element; children: JSX.Element; id?: string }) {
  const form = useContext(SectionForm);
  const error = () => (form && props.id && form.failed().includes(props.id) ? form.statusText() : "");
  return (
    <div class="settings-row" data-field={props.id}>
      <div class="settings-row__text">
        <span class="settings-row__label">{props.label}</span>
        <Show when={props.desc}>
          <span class="settings-row__desc">{props.desc}</span>
        </Show>
        <Show when={error()}>
          <span class="settings-error" role="alert">{error()}</span>
        </Show>
      </div>
      <div class="settings-row__control">{props.children}</div>
    </div>
  );
}

function Switch(props: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      class="settings-switch"
      aria-label={props.label}
      aria-checked={props.checked}
      onClick={() => props.onChange(!props.checked)}
    >
      <span class="settings-switch__knob" />
    </button>
  );
}

function Select(props: { label: string; value: string; options: Option[]; onChange: (v: string) => void }) {
  return (
    <select
      class="settings-select"
      aria-label={props.label}
      value={props.value}
      onChange={(e) => {
        props.onChange(e.currentTarget.value);
        // A change that waits for a confirmation leaves the field as it was until then.
        e.currentTarget.value = props.value;
      }}
    >
      <For each={props.options}>{(o) => <option value={o.value} selected={o.value === props.value} translate={o.name ? "no" : undefined}>{o.label}</option>}</For>
    </select>
  );
}

function Status(props: { form: SettingsForm }) {
  return (
    <Show when={props.form.status() !== "idle"}>
      <span class="settings-status" data-status={props.form.status()} role="status">
        {props.form.statusText()}
      </span>
    </Show>
  );
}

function Section(props: { title: string; form: SettingsForm; hint?: string; children: JSX.Element }) {
  return (
    <SectionForm.Provider value={props.form}>
      <section class="settings-section">
        <header class="settings-section__head">
          <h2>{props.title}</h2>
          <Status form={props.form} />
        </header>
        <Show when={props.hint}>
          <p class="settings-hint">{props.hint}</p>
        </Show>
        {props.children}
      </section>
    </SectionForm.Provider>
  );
}

// A folder chosen through a dialog; the folder itself cannot be typed.
function FolderRow(props: {
  label: string;
  id: string;
  shown: string;
  choose: () => Promise<any>;
  onChosen: (path: string) => void;
  onReset?: () => void;
  chooseLabel?: string;
}) {
  const [error, setError] = createSignal("");
  const pick = async () => {
    setError("");
    try {
      const r = await props.choose();
      const path = Array.isArray(r?.paths) ? r.paths[0] : typeof r === "string" ? r : "";
      if (!r?.cancelled && path) props.onChosen(path);
    } catch (err) {
      setError(errorText(err) || "选择目录失败");
    }
  };
  return (
    <Row
      label={props.label}
      id={props.id}
      desc={
        <>
          <code class="settings-path" translate={/[\\/]/.test(props.shown) ? "no" : undefined}>
            {props.shown}
          </code>
          <Show when={error()}>
            <span class="settings-error" role="alert">{error()}</span>
          </Show>
        </>
      }
    >
      <button type="button" class="settings-button" onClick={() => void pick()}>
        <FolderOpen size={14} />
        {props.chooseLabel ?? "选择目录"}
      </button>
      <Show when={props.onReset}>
        <button type="button" class="settings-button settings-button--quiet" data-tip="恢复默认位置" aria-label="恢复默认位置" onClick={() => props.onReset?.()}>
          <RotateCcw size={14} />
        </button>
      </Show>
    </Row>
  );
}

const formOf = (ctx: SettingsContext) => ctx.form as SettingsForm;
const meta = (ctx: SettingsContext) => (ctx.state as any)?.settings?.meta ?? {};

export function GeneralSection(props: { ctx: SettingsContext }) {
  const form = () => formOf(props.ctx);
  const e = () => form().edit();
  const [apps] = createResource(async () => {
    try {
      const list = await props.ctx.client.listExternalApps();
      return (Array.isArray(list) ? list : []).filter((a: any) => a?.installed !== false && a?.id);
    } catch {
      return [];
    }
  });
  const appOptions = (): Option[] => {
    const list = apps() ?? [];
    if (!list.length) return [{ value: "", label: "未安装外部应用" }];
    return [{ value: "", label: "自动检测" }, ...list.map((a: any) => ({ value: String(a.id), label: appName(a) }))];
  };
  const timeoutOn = () => e().promptTimeoutSecs > 0;
  return (
    <Section title="常规" form={form()}>
      <h3>权限</h3>
      <Row label="访问边界" id="sandboxMode">
        <Select
          label="访问边界"
          value={e().sandboxMode}
          options={[
            { value: "read-only", label: "只读" },
            { value: "workspace-write", label: "沙箱内" },
            { value: FULL_ACCESS, label: "完全控制" },
          ]}
          onChange={(v) => void form().change({ sandboxMode: v })}
        />
      </Row>
      <Show when={form().confirming()}>
        <Confirm
          title="进入完全控制"
          message="完全控制会关闭审批并放开文件系统边界。AI 后续可直接执行高风险操作，等待中的授权也会立即继续。确认继续吗？"
          confirm="确认进入"
          onConfirm={() => void form().confirmFullAccess()}
          onCancel={() => form().declineFullAccess()}
        />
      </Show>
      <Row label="询问等待超时" id="promptTimeout" desc={timeoutOn() ? t("{n} 分钟内无人应答时自动拒绝", { n: timeoutMinutes(e().promptTimeoutSecs) }) : "一直等待你的答复"}>
        <Switch label="询问等待超时" checked={timeoutOn()} onChange={(on) => void form().change({ promptTimeoutSecs: on ? DEFAULT_PROMPT_TIMEOUT : 0 })} />
      </Row>
      <Show when={timeoutOn()}>
        <Row label="等待时长" id="promptTimeoutSecs">
          <Select
            label="等待时长"
            value={String(e().promptTimeoutSecs)}
            options={[
              { value: "60", label: "1 分钟" },
              { value: "300", label: "5 分钟" },
              { value: "600", label: "10 分钟" },
              { value: "1800", label: "30 分钟" },
            ]}
            onChange={(v) => void form().change({ promptTimeoutSecs: Number.isFinite(Number(v)) && v !== "" ? Number(v) : DEFAULT_PROMPT_TIMEOUT })}
          />
        </Row>
      </Show>
      <h3>常规</h3>
      <FolderRow
        label="无项目任务文件夹"
        id="noProjectWorkspace"
        shown={e().noProjectWorkspace || meta(props.ctx).noProjectWorkspaceResolved || "默认位置"}
        chooseLabel="更改"
        choose={() => props.ctx.client.chooseNoProjectWorkspaceDirectory()}
        onChosen={(p) => void form().change({ noProjectWorkspace: p })}
        onReset={() => void form().change({ noProjectWorkspace: "" })}
      />
      <Row label="默认文件打开位置" id="defaultOpenApp">
        <Select label="默认文件打开位置" value={e().defaultOpenApp} options={appOptions()} onChange={(v) => void form().change({ defaultOpenApp: v })} />
      </Row>
      <Row label="语言" id="language">
        <Select
          label="语言"
          value={e().language}
          options={[
            { value: "auto", label: "自动检测" },
            { value: "zh", label: "中文", name: true },
            { value: "en", label: "English", name: true },
          ]}
          onChange={(v) => void form().change({ language: v })}
        />
      </Row>
      <Row label="运行中发消息" id="runningMessageMode">
        <Select
          label="运行中发消息"
          value={e().runningMessageMode}
          options={[
            { value: "queue", label: "排队等待" },
            { value: "steer", label: "引导当前轮" },
          ]}
          onChange={(v) => void form().change({ runningMessageMode: v })}
        />
      </Row>
      <Row label="桌面通知" id="desktopNotifications">
        <Switch label="桌面通知" checked={e().desktopNotifications} onChange={(on) => void form().change({ desktopNotifications: on })} />
      </Row>
      <Row label="驻留系统托盘" id="stayInTray" desc="关闭窗口后继续在后台运行">
        <Switch label="驻留系统托盘" checked={e().stayInTray} onChange={(on) => void form().change({ stayInTray: on })} />
      </Row>
    </Section>
  );
}

const DIFF_SAMPLE = [
  { kind: "ctx", text: "  function greet(name) {" },
  { kind: "del", text: "-   return 'Hello ' + name;" },
  { kind: "add", text: "+   return `Hello, ${name}!`;" },
  { kind: "ctx", text: "  }" },
];

// The appearance controls beside the skin gallery.
export function AppearanceControls(props: { ctx: SettingsContext }) {
  const form = () => formOf(props.ctx);
  const e = () => form().edit();
  return (
    <Section title="外观" form={form()}>
      <Row label="主题" id="theme">
        <Select
          label="主题"
          value={e().theme}
          options={[
            { value: "system", label: "自动检测" },
            { value: "light", label: "浅色" },
            { value: "dark", label: "深色" },
          ]}
          onChange={(v) => void form().change({ theme: v })}
        />
      </Row>
      <Row label="差异高亮主题" id="diffTheme">
        <Select
          label="差异高亮主题"
          value={e().diffTheme}
          options={[
            { value: "github", label: "GitHub", name: true },
            { value: "catppuccin", label: "Catppuccin", name: true },
            { value: "everforest", label: "Everforest", name: true },
            { value: "rose-pine", label: "Rosé Pine", name: true },
            { value: "vitesse", label: "Vitesse", name: true },
          ]}
          onChange={(v) => void form().change({ diffTheme: v })}
        />
      </Row>
      <pre class="settings-diff" data-diff-theme={e().diffTheme} aria-label="差异预览">
        <For each={DIFF_SAMPLE}>{(l) => <span class={`settings-diff__${l.kind}`}>{l.text + "\n"}</span>}</For>
      </pre>
    </Section>
  );
}

export function PersonaSection(props: { ctx: SettingsContext }) {
  const form = () => formOf(props.ctx);
  const p = () => form().edit().persona;
  const setPersona = (patch: Partial<ReturnType<typeof p>>) => void form().change({ persona: { ...p(), ...patch } });
  const [draft, setDraft] = createSignal<string | null>(null);
  const instructions = () => draft() ?? p().instructions;
  return (
    <Section title="个性化" form={form()} hint="以下设置作用于对话（默认工作区的新对话）；编码会话不受影响。">
      <Row label="回复风格" id="replyStyle">
        <Select
          label="回复风格"
          value={p().replyStyle}
          options={[
            { value: "concise", label: "简洁高效" },
            { value: "detailed", label: "详细讲解" },
            { value: "professional", label: "专业严谨" },
            { value: "cute", label: "可爱萌系" },
            { value: "humorous", label: "幽默风趣" },
            { value: "gentle", label: "温柔耐心" },
          ]}
          onChange={(v) => setPersona({ replyStyle: v })}
        />
      </Row>
      <label class="settings-field" data-field="instructions">
        <span class="settings-row__label">自定义指令</span>
        <textarea
          rows={4}
          value={instructions()}
          onInput={(ev) => setDraft(clampInstructions(ev.currentTarget.value))}
          onBlur={() => {
            const v = draft();
            setDraft(null);
            if (v !== null && v !== p().instructions) setPersona({ instructions: v });
          }}
        />
        <span class="settings-counter">
          {Array.from(instructions()).length}/{PERSONA_INSTRUCTIONS_MAX}
        </span>
      </label>
      <TextRow label="KYN 对你的称呼" id="userName" placeholder="例如：老板" value={p().userName} onCommit={(v) => setPersona({ userName: v })} />
      <TextRow label="KYN 的名字" id="assistantName" placeholder="默认 KYN" desc="留空使用默认 KYN。" value={p().assistantName} onCommit={(v) => setPersona({ assistantName: v })} />
      <label class="settings-field" data-field="description">
        <span class="settings-row__label">人设 / 人格描述</span>
        <textarea
          rows={3}
          value={p().description}
          onChange={(ev) => ev.currentTarget.value !== p().description && setPersona({ description: ev.currentTarget.value })}
        />
      </label>
    </Section>
  );
}

function TextRow(props: { label: string; id: string; value: string; placeholder?: string; desc?: string; display?: (v: string) => string; onCommit: (v: string) => void }) {
  const [focused, setFocused] = createSignal(false);
  return (
    <Row label={props.label} id={props.id} desc={props.desc}>
      <input
        class="settings-input"
        aria-label={props.label}
        placeholder={props.placeholder}
        value={focused() || !props.display ? props.value : props.display(props.value)}
        onFocus={() => setFocused(true)}
        onBlur={(ev) => {
          // Read before the field is redrawn from the saved value.
          const typed = ev.currentTarget.value;
          setFocused(false);
          if (typed !== props.value) props.onCommit(typed);
        }}
        onKeyDown={(ev) => ev.key === "Enter" && ev.currentTarget.blur()}
      />
    </Row>
  );
}

export function GitSection(props: { ctx: SettingsContext }) {
  const form = () => formOf(props.ctx);
  const e = () => form().edit();
  return (
    <Section title="Git" form={form()}>
      <Row label="Git 提交提醒" id="gitCommitReminder">
        <Switch label="Git 提交提醒" checked={e().gitCommitReminder} onChange={(on) => void form().change({ gitCommitReminder: on })} />
      </Row>
      <Row label="提交信息附带 KYN 署名" id="gitCommitMarker">
        <Switch label="提交信息附带 KYN 署名" checked={e().gitCommitMarker} onChange={(on) => void form().change({ gitCommitMarker: on })} />
      </Row>
    </Section>
  );
}

export function MemorySection(props: { ctx: SettingsContext }) {
  const form = () => formOf(props.ctx);
  const on = () => form().edit().useMemory;
  return (
    <Section title="记忆" form={form()}>
      <Row label={on() ? "注入已开启" : "注入已关闭"} id="useMemory">
        <button type="button" class="settings-button" onClick={() => void form().change({ useMemory: !on() })}>
          {on() ? "关闭注入" : "开启注入"}
        </button>
      </Row>
    </Section>
  );
}

const STORAGE_LABELS: Record<StorageKey, string> = {
  skillsDir: "技能读取目录",
  pluginsDir: "插件目录",
  coreDataDir: "会话与记忆数据目录",
  themesDir: "主题目录",
  updateCacheDir: "更新缓存目录",
};

export function AboutSection(props: { ctx: SettingsContext }) {
  const form = () => formOf(props.ctx);
  const e = () => form().edit();
  const [feedback, setFeedback] = createSignal(false);
  const [notice, setNotice] = createSignal("");
  const [build] = createResource(async () => {
    try {
      return await props.ctx.client.getBuildInfo();
    } catch {
      return null;
    }
  });
  const setStorage = (key: StorageKey, value: string) =>
    void form().change({ storagePaths: { ...e().storagePaths, [key]: value } });
  const run = async (what: () => Promise<any>, done?: (r: any) => string) => {
    setNotice("");
    try {
      const r = await what();
      if (done) setNotice(done(r));
    } catch (err) {
      props.ctx.showError(err);
    }
  };
  return (
    <Section title="关于" form={form()}>
      <h3>诊断与反馈</h3>
      <div class="settings-actions">
        <button type="button" class="settings-button" data-action="network" onClick={() => void run(() => props.ctx.client.openNetworkInspectWindow())}>
          <Activity size={14} />
          网络诊断
        </button>
        <button
          type="button"
          class="settings-button"
          data-action="export"
          onClick={() => void run(() => props.ctx.client.exportDiagnosticsBundle(), (r) => (r?.cancelled || !r?.path ? "" : `诊断包已导出：${r.path}`))}
        >
          <Download size={14} />
          导出诊断包
        </button>
        <button
          type="button"
          class="settings-button"
          data-action="logs"
          onClick={() => void run(() => props.ctx.client.openLogDirectory())}
        >
          <FolderOpen size={14} />
          打开日志目录
        </button>
        <button type="button" class="settings-button" data-action="feedback" onClick={() => setFeedback(true)}>
          <MessageSquare size={14} />
          反馈
        </button>
      </div>
      <Show when={notice()}>
        <p class="settings-hint" role="status">{notice()}</p>
      </Show>
      <h3>网络代理</h3>
      <Row label="启用代理" id="updateProxyEnabled" desc="代理用于模型列表、连接测试、模型调用、更新检查与从仓库导入皮肤；关闭时直接连接。">
        <Switch label="启用代理" checked={e().updateProxyEnabled} onChange={(on) => void form().change({ updateProxyEnabled: on })} />
      </Row>
      <TextRow label="代理地址" id="updateProxyUrl" placeholder="http://127.0.0.1:7890" value={e().updateProxyUrl} display={maskProxyUrl} onCommit={(v) => void form().change({ updateProxyUrl: v.trim() })} />
      <h3>存储与读取目录</h3>
      <p class="settings-hint">切换目录不会移动已有文件。</p>
      <For each={STORAGE_KEYS}>
        {(key) => (
          <FolderRow
            label={STORAGE_LABELS[key]}
            id={key}
            shown={e().storagePaths[key] || meta(props.ctx).storagePathsResolved?.[key] || "默认位置"}
            choose={() => props.ctx.client.chooseStorageDirectory(key)}
            onChosen={(p) => setStorage(key, p)}
            onReset={() => setStorage(key, "")}
          />
        )}
      </For>
      <h3>日志目录</h3>
      <FolderRow
        label="日志目录"
        id="logDir"
        shown={e().logDir || "默认位置"}
        choose={() => props.ctx.client.chooseLogDirectory()}
        onChosen={(p) => void form().change({ logDir: p })}
        onReset={() => void form().change({ logDir: "" })}
      />
      <Show when={feedback()}>
        <FeedbackDialog
          client={props.ctx.client}
          onClose={() => setFeedback(false)}
          feedbackURL={String(build()?.api_origin ?? "")}
          version={build()?.version}
          platform={build()?.os ? `${build()?.os}/${build()?.arch}` : undefined}
        />
      </Show>
    </Section>
  );
}
