// The skin section of the settings page: the gallery, imports, removal and the
// repository dialog. Picking a card only changes the pick; the settings save keeps it.

import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { layer } from "../app/layer";
import type { Client } from "../bridge/client";
import { subscribe } from "../bridge/runtime";
import { errorText } from "../bridge/errors";
import type { GitHubThemeSkinSummary } from "../bridge/bound";
import { PREVIEW_DEFAULTS, type SkinStore, type SkinSummary, skinMeta } from "./state";
import { t } from "../i18n/translate";
import "./skins.css";

// The maker's site behind the two resource links.
export const SKIN_SITE = "https://plugins.velmora.example";

export const skinResourceURL = (path: string, language: string) =>
  `${SKIN_SITE}${path}?lang=${language === "en" ? "en" : "zh"}`;

function Miniature(props: { tokens: Record<string, string> | null | undefined }) {
  const c = (k: string) => props.tokens?.[k] || PREVIEW_DEFAULTS[k];
  return (
    <div class="skin-mini" style={{ background: c("canvas"), "border-color": c("border1") }} aria-hidden="true">
      <div class="skin-mini__side" style={{ background: c("surfaceSecondary"), "border-color": c("border1") }}>
        <i style={{ background: c("brand") }} />
        <i style={{ background: c("text3") }} />
        <i style={{ background: c("text3") }} />
      </div>
      <div class="skin-mini__main">
        <i style={{ background: c("text") }} />
        <i style={{ background: c("text3") }} />
        <b style={{ background: c("brand") }} />
      </div>
    </div>
  );
}

// A built-in skin's name and description are the application's own texts and follow
// the page's language; an installed skin's are its author's.
function SkinCard(props: {
  builtin: boolean;
  name: string;
  meta: string;
  tip: string;
  tokens: Record<string, string> | null | undefined;
  active: boolean;
  disabled?: boolean;
  id: string;
  onChoose: () => void;
  onRemove?: () => void;
}) {
  return (
    <div
      class="skin-card"
      classList={{ "skin-card--active": props.active, "skin-card--broken": !!props.disabled }}
      data-skin-id={props.id}
      data-tip={props.builtin ? t(props.tip) : props.tip}
      translate="no"
    >
      <button
        type="button"
        class="skin-card__choose"
        aria-label={t("应用皮肤 {name}", { name: props.builtin ? t(props.name) : props.name })}
        aria-pressed={props.active}
        disabled={props.disabled}
        onClick={props.onChoose}
      >
        <Miniature tokens={props.tokens} />
        <span class="skin-card__name" translate={props.builtin ? "yes" : undefined}>
          {props.name}
        </span>
        <span class="skin-card__meta">{props.meta}</span>
      </button>
      <Show when={props.active}>
        <span class="badge skin-card__badge" translate="yes">
          使用中
        </span>
      </Show>
      <Show when={props.onRemove}>
        <button type="button" class="skin-card__remove" data-tip={t("删除皮肤")} aria-label={t("删除皮肤 {name}", { name: props.name })} onClick={props.onRemove}>
          ×
        </button>
      </Show>
    </div>
  );
}

function RepoDialog(props: { client: Client; onClose: () => void; onImported: () => void }) {
  const [repo, setRepo] = createSignal("velmora/kyn-themes");
  const [list, setList] = createSignal<GitHubThemeSkinSummary[]>([]);
  const [chosen, setChosen] = createSignal("");
  const [loading, setLoading] = createSignal(false);
  const [importing, setImporting] = createSignal(false);
  const [error, setError] = createSignal("");
  onMount(() => {
    void props.client
      .githubThemeSkinsDefaultRepo()
      .then((r: unknown) => typeof r === "string" && r && setRepo(r))
      .catch(() => {});
  });
  const fetchList = async () => {
    setLoading(true);
    setError("");
    try {
      const r = await props.client.listGitHubThemeSkins(repo());
      setList(Array.isArray(r) ? r : []);
      setChosen("");
    } catch (err) {
      setError(errorText(err) || "拉取皮肤列表失败");
    } finally {
      setLoading(false);
    }
  };
  const doImport = async () => {
    setImporting(true);
    setError("");
    try {
      await props.client.importThemeSkinFromGitHub(repo(), chosen());
      props.onImported();
      props.onClose();
    } catch (err) {
      setError(errorText(err) || "导入皮肤失败");
    } finally {
      setImporting(false);
    }
  };
  return (
    <div class="skin-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class="skin-dialog" role="dialog" aria-modal="true" aria-label="从 GitHub 导入皮肤" ref={(el) => layer(el, { close: () => props.onClose(), modal: true })}>
        <h2>从 GitHub 导入皮肤</h2>
        <div class="skin-dialog__row">
          <input
            class="skin-dialog__repo"
            placeholder="owner/repo"
            value={repo()}
            onInput={(e) => setRepo(e.currentTarget.value)}
          />
          <button type="button" disabled={loading() || !repo().trim()} onClick={() => void fetchList()}>
            {loading() ? "拉取中…" : "拉取列表"}
          </button>
        </div>
        <div class="skin-dialog__list" role="radiogroup">
          <For each={list()}>
            {(s) => (
              <label class="skin-dialog__item">
                <input type="radio" name="repo-skin" checked={chosen() === s.id} onChange={() => setChosen(s.id)} />
                <span>
                  <strong translate="no">{s.name}</strong>
                  <span class="skin-dialog__sub">
                    <span translate="no">
                      {s.id} · {s.version}
                    </span>
                    <Show when={s.hasDark}>
                      {" · "}
                      <span>含深色</span>
                    </Show>
                  </span>
                  <Show when={s.description}>
                    <span class="skin-dialog__desc" translate="no">
                      {s.description}
                    </span>
                  </Show>
                </span>
              </label>
            )}
          </For>
        </div>
        <Show when={error()}>
          <p class="skin-error" role="alert">
            {error()}
          </p>
        </Show>
        <div class="skin-dialog__actions">
          <button type="button" onClick={props.onClose}>
            取消
          </button>
          <button type="button" class="primary" disabled={importing() || !chosen()} onClick={() => void doImport()}>
            {importing() ? "导入中…" : "导入"}
          </button>
        </div>
      </div>
    </div>
  );
}

export function SkinSection(props: {
  client: Client;
  store: SkinStore;
  desktop: boolean;
  language: string;
  pick: string;
  onPick: (id: string) => void;
  onPickedRemoved: () => void;
}) {
  const { store } = props;
  const [repoOpen, setRepoOpen] = createSignal(false);
  const [importMenu, setImportMenu] = createSignal(false);
  let fileInput: HTMLInputElement | undefined;

  onMount(() => {
    void store.reload();
    const off = subscribe("kyn:bridge:shell-updated", () => void store.reload());
    onCleanup(off);
  });

  const chooseFile = (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? "");
      void store.importFile(file.name, url.slice(url.indexOf(",") + 1));
    };
    reader.readAsDataURL(file);
  };
  const startImport = () => {
    if (props.desktop) setImportMenu(!importMenu());
    else fileInput?.click();
  };
  const fromDialog = (kind: "archive" | "folder") => {
    setImportMenu(false);
    void store.importFromDialog(kind);
  };
  const remove = async (s: SkinSummary) => {
    if (await store.remove(s.id, props.pick)) props.onPickedRemoved();
  };
  const openLink = (path: string) =>
    void props.client.openExternalURL(skinResourceURL(path, props.language)).catch((err: unknown) => {
      store.setError(t("无法打开链接：{error}", { error: errorText(err) }));
    });

  return (
    <section class="skin-section" data-file-drop-target data-drop-hint="松手导入皮肤包" aria-label="皮肤">
      <div class="skin-toolbar">
        <p class="skin-toolbar__hint">
          皮肤改变工作台配色与壁纸，与亮暗偏好独立生效；点击卡片即时预览，保存后生效。可把 .kyn-theme 压缩包或皮肤文件夹直接拖入窗口。
        </p>
        <div class="skin-toolbar__actions">
          <div class="skin-import">
            <button type="button" class="skin-import__button" aria-haspopup={props.desktop ? "menu" : undefined} onClick={startImport}>
              导入皮肤包
            </button>
            <Show when={importMenu()}>
              <div class="skin-import__menu" role="menu">
                <button type="button" role="menuitem" onClick={() => fromDialog("archive")}>
                  选择压缩包（.kyn-theme / .zip）
                </button>
                <button type="button" role="menuitem" onClick={() => fromDialog("folder")}>
                  选择皮肤文件夹
                </button>
              </div>
            </Show>
          </div>
          <button type="button" disabled={!props.desktop} onClick={() => setRepoOpen(true)}>
            从 GitHub 导入
          </button>
        </div>
        <input
          id="theme-skin-file-input"
          type="file"
          accept=".kyn-theme,.zip,application/zip"
          hidden
          ref={fileInput}
          onChange={chooseFile}
        />
      </div>
      <div class="skin-resources" aria-label="外观资源">
        <span>外观资源</span>
        <button type="button" class="link" onClick={() => openLink("/themes/")}>
          皮肤展示平台
        </button>
        <button type="button" class="link" onClick={() => openLink("/docs/themes/start/")}>
          制作文档
        </button>
      </div>
      <Show when={store.error()}>
        <p class="skin-error" role="alert">
          {store.error()}
        </p>
      </Show>
      <Show
        when={!store.loadFailed()}
        fallback={
          <div class="skin-failed">
            <span>皮肤列表加载失败，请重试。</span>
            <button type="button" onClick={() => void store.reload()}>
              重试
            </button>
          </div>
        }
      >
        <div class="skin-grid">
          <SkinCard
            builtin
            id=""
            name="默认"
            meta={t("内置配色")}
            tip="内置默认配色"
            tokens={null}
            active={!props.pick}
            onChoose={() => props.onPick("")}
          />
          <For each={store.skins()}>
            {(s) => (
              <SkinCard
                builtin={!!s.builtin}
                id={s.id}
                name={s.name || s.id}
                meta={skinMeta(s)}
                tip={s.description || s.id}
                tokens={s.tokens?.light}
                active={props.pick === s.id}
                disabled={s.broken}
                onChoose={() => props.onPick(s.id)}
                onRemove={s.builtin ? undefined : () => void remove(s)}
              />
            )}
          </For>
        </div>
      </Show>
      <Show when={repoOpen()}>
        <RepoDialog client={props.client} onClose={() => setRepoOpen(false)} onImported={() => void store.reload()} />
      </Show>
    </section>
  );
}
