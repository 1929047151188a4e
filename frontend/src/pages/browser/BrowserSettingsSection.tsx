// The settings page's "浏览器" section: Chrome control, the two browser kinds,
// profiles and importing login state from the user's browser.

import { createSignal, For, onCleanup, Show } from "solid-js";
import { KeyRound, Save } from "lucide-solid";
import type { SettingsContext } from "../settings/sections";
import { ChromeControlSection } from "./ChromeControlSection";
import { importSummary, profileMode, type ProfileRecord, readProfiles, splitDomains } from "./profiles";
import "./browser.css";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err ?? "")).trim();

function InfoRow(props: { label: string; value: string }) {
  return (
    <div class="settings-row">
      <div class="settings-row__text">
        <span class="settings-row__label">{props.label}</span>
      </div>
      <div class="settings-row__control">{props.value}</div>
    </div>
  );
}

export function BrowserSettingsSection(props: { ctx: SettingsContext }) {
  const client = () => props.ctx.client;
  // null until the first read answers; a failed read keeps what was shown before.
  const [profiles, setProfiles] = createSignal<ProfileRecord[] | null>(null);
  const [readFailed, setReadFailed] = createSignal(false);
  let reads = 0;
  let gone = false;
  let retryButton: HTMLButtonElement | undefined;
  let listElement: HTMLUListElement | undefined;
  onCleanup(() => (gone = true));
  const refetch = async () => {
    const mine = ++reads;
    try {
      const list = readProfiles(await client().browserProfiles()) ?? [];
      if (gone || mine !== reads) return;
      const hadFocus = !!retryButton && document.activeElement === retryButton;
      setProfiles(list);
      setReadFailed(false);
      // The retry button leaves with the alert: the list it brought keeps the focus.
      if (hadFocus) listElement?.focus();
    } catch {
      if (!gone && mine === reads) setReadFailed(true);
    }
  };
  void refetch();
  const [name, setName] = createSignal("");
  const [headed, setHeaded] = createSignal(false);
  const [saving, setSaving] = createSignal(false);
  const [profileNote, setProfileNote] = createSignal("");
  const [domains, setDomains] = createSignal("");
  const [importing, setImporting] = createSignal(false);
  const [importNote, setImportNote] = createSignal("");

  const save = async () => {
    const trimmed = name().trim();
    if (!trimmed || saving()) return;
    setSaving(true);
    setProfileNote("");
    try {
      await client().browserProfileUpsert(trimmed, !headed(), "");
      setName("");
      setHeaded(false);
      setProfileNote(`已保存 profile「${trimmed}」`);
      void refetch();
    } catch (err) {
      setProfileNote(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  const importLogins = async () => {
    if (importing()) return;
    setImporting(true);
    setImportNote("");
    try {
      setImportNote(importSummary(await client().browserCredentialsImport("", "", splitDomains(domains()), false)));
    } catch (err) {
      setImportNote(errorText(err));
    } finally {
      setImporting(false);
    }
  };

  return (
    <section class="settings-section browser-settings">
      <header class="settings-section__head">
        <h2>浏览器</h2>
      </header>
      <ChromeControlSection client={client()} desktop={props.ctx.desktop} />
      <h3>内嵌浏览器</h3>
      <InfoRow label="内置浏览器" value="无头视口（默认）" />
      <InfoRow label="外部浏览器" value="有头窗口" />
      <h3>浏览器配置</h3>
      <Show when={profiles() === null && !readFailed()}>
        <p class="settings-hint" role="status" aria-busy="true">
          正在读取浏览器配置…
        </p>
      </Show>
      <Show when={readFailed()}>
        <p class="settings-error browser-profiles__failed" role="alert">
          无法读取浏览器配置，请重试。
          <button type="button" class="settings-button" ref={retryButton} onClick={() => void refetch()}>
            重试
          </button>
        </p>
      </Show>
      <ul class="browser-profiles" ref={listElement} tabindex="-1" aria-label="浏览器配置">
        <For each={profiles() ?? []}>
          {(p) => (
            <li>
              <strong translate="no">{p.name}</strong>
              <span class="browser-profiles__where" translate="no" title={p.note || p.dir}>
                {p.note || p.dir}
              </span>
              <span class="browser-profiles__mode">{profileMode(p)}</span>
            </li>
          )}
        </For>
      </ul>
      <form
        class="browser-form"
        aria-label="新建浏览器配置"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <span class="settings-row__label">新建浏览器配置</span>
        <input class="settings-input" aria-label="配置名称" value={name()} onInput={(e) => setName(e.currentTarget.value)} />
        <label class="browser-form__check">
          <input type="checkbox" checked={headed()} onChange={(e) => setHeaded(e.currentTarget.checked)} />
          有头（外部窗口）
        </label>
        <button type="submit" class="settings-button" disabled={!name().trim() || saving()}>
          <Save size={12} />
          {saving() ? "保存中…" : "保存"}
        </button>
      </form>
      <Show when={profileNote()}>
        <p class="settings-hint" role="status">
          {profileNote()}
        </p>
      </Show>
      <h3>登录态</h3>
      <p class="settings-hint">将本机 Chrome 登录态导入内置浏览器；临时实例只读、用后即清，不动你的 Chrome。</p>
      <div class="browser-form">
        <span class="settings-row__label">从外部浏览器导入</span>
        <input
          class="settings-input"
          aria-label="域名"
          placeholder="example.com, github.com（留空为全部）"
          value={domains()}
          onInput={(e) => setDomains(e.currentTarget.value)}
        />
        <button type="button" class="settings-button" disabled={importing()} onClick={() => void importLogins()}>
          <KeyRound size={12} />
          {importing() ? "导入中…" : "导入登录态"}
        </button>
      </div>
      <Show when={importNote()}>
        <p class="settings-hint" role="status">
          {importNote()}
        </p>
      </Show>
    </section>
  );
}
