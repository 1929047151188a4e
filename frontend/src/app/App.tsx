import { batch, type Component, createEffect, createMemo, createSignal, For, lazy, onCleanup, onMount, Show } from "solid-js";
import { createStore, produce, reconcile, unwrap } from "solid-js/store";
import { type Client, defaultClient } from "../bridge/client";
import { errorText, isCancelled } from "../bridge/errors";
import { hasDesktopRuntime, hasWebRuntime, subscribe, windowControls } from "../bridge/runtime";
import {
  type BootstrapState,
  isFresh,
  type Json,
  normalizeBootstrap,
  type RuntimeSummary,
  runtimeSummary,
  statusTone,
} from "../bridge/state";
import { install, type Language, resolveLanguage, translate } from "../i18n/translate";
import { DEFAULT_LAYOUT, type Layout, LayoutStore } from "../layout/layouts";
import { LayoutMenu } from "../layout/LayoutMenu";
import { BRAND_NAME } from "../boot/shell";
import { createDeltaQueue, createEarlyDeltas } from "./deltas";
import { ACTION_FAILED_TEXT, registerPageSink, ViewBoundary } from "./boundary";
import "./boundary.css";
import { ChatPage } from "../pages/chat/ChatPage";
import { followUsage } from "../pages/models/usage";
import { SessionPanel } from "../pages/chat/SessionPanel";
import { connectAttachments, openPreview } from "../pages/attachments/store";
import { connectBrowser } from "../pages/browser/store";
import { revealBrowserTab } from "../pages/browser/tab";
import { hasOwnTitle, initial, UNTITLED } from "../pages/chat/sessions";
import { applyMonoFontAfterPaint } from "../theme/monoFont";
import { applySkin, applyTheme, followSystemTheme, type Skin } from "../theme/theme";
import { AccountMenu } from "../pages/account/AccountMenu";
import { installMarketFrame } from "../pages/market/frame";
import { createSkinStore, resolveAppliedSkin } from "../skins/state";
import { TerminalDrawer } from "../terminal/TerminalDrawer";
import { RecorderMount } from "../pages/recording/mount";
import { DesktopControlStrip } from "../pages/desktop/DesktopControl";
import type { PaletteHit } from "../pages/search/search";
import { revealMessage } from "../pages/chat/reveal";
import { ChatGitStrip, PreviewTools, WorkspaceHeader } from "../pages/workspace/mount";
import { createGitSummary } from "../pages/workspace/GitViews";
import { quoteCapture } from "../pages/workspace/quotes";
import { type PaletteEntry, paletteEntries, routeCommand } from "../pages/automations/palette";
import { PetCompanion } from "../pages/pet/PetCompanion";
import { startUpdates, type UpdateStore } from "../pages/update/store";
import { UpdateIndicator } from "../pages/update/UpdateIndicator";
import { storedFileNotices, storedFileNoticeText } from "./storedFiles";
import { badgeOf, CoreLinkNotice, createCoreLink } from "./coreLink";
export { modalOpened } from "./modal";
import { closePopovers, focusHome, keepFocus } from "./layer";
import {
  applyConversationDelta,
  ATTENTION_PREFIX,
  finishedNotices,
  isPage,
  keepHeldMessages,
  keepViewedSession,
  clockText,
  mapPage,
  needsAttention,
  type Page,
  PAGES,
} from "./state";

// Pages and panels that are not on screen at start load when first shown, so that the
// first paint parses and runs only what the chat page needs.
function onDemand<P extends object>(load: () => Promise<Component<P>>): Component<P> {
  return lazy(async () => ({ default: await load() }));
}
const SettingsPage = onDemand(async () => (await import("../pages/settings/SettingsPage")).SettingsPage);
const ArchivedPage = onDemand(async () => (await import("../pages/capabilities/ArchivedPage")).ArchivedPage);
const NotificationsPage = onDemand(async () => (await import("../pages/capabilities/NotificationsPage")).NotificationsPage);
const SkillsAppsPage = onDemand(async () => (await import("../pages/capabilities/SkillsAppsPage")).SkillsAppsPage);
const AutomationsPage = onDemand(async () => (await import("../pages/automations/AutomationsPage")).AutomationsPage);
const TeamPage = onDemand(async () => (await import("../pages/team/TeamPage")).TeamPage);
const BashNotice = onDemand(async () => (await import("../pages/automations/BashNotice")).BashNotice);
const SearchPalette = onDemand(async () => (await import("../pages/search/SearchPalette")).SearchPalette);
const PreviewPanel = onDemand(async () => (await import("../pages/attachments/PreviewPanel")).PreviewPanel);

const PAGE_TITLES: Partial<Record<Page, string>> = {
  chat: "对话",
  "skills-apps": "技能和应用",
  automations: "自动化",
  team: "团队",
  settings: "设置",
  notifications: "通知中心",
  archived: "已归档",
};

function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* the webview refused; preferences are best effort */
  }
}

export function App() {
  const desktop = hasDesktopRuntime() || hasWebRuntime();
  const [store, setStore] = createStore<{ state: BootstrapState | null }>({ state: null });
  const held = () => (store.state ? (unwrap(store.state) as BootstrapState) : null);
  const [viewed, setViewed] = createSignal("");
  const [loading, setLoading] = createSignal(true);
  const [banner, setBanner] = createSignal("");
  const [summary, setSummary] = createSignal<RuntimeSummary>(runtimeSummary(null));
  const [maximised, setMaximised] = createSignal(false);
  const [fullscreen, setFullscreen] = createSignal(false);
  const [lastSync, setLastSync] = createSignal<Date | null>(null);
  const [, setClock] = createSignal(Date.now());
  const initialPage = readKey("kyn:last-active-page");
  const [page, setPage] = createSignal<Page>(isPage(initialPage) ? mapPage(initialPage) : "chat");
  const storedReturn = readKey("kyn:last-workbench-page");
  let returnPage: Page = isPage(storedReturn) ? mapPage(storedReturn) : "chat";
  const [settingsSection, setSettingsSection] = createSignal("");
  const [paletteOpen, setPaletteOpen] = createSignal(false);
  const [menuOpen, setMenuOpen] = createSignal(false);
  const [updates, setUpdates] = createSignal<UpdateStore | null>(null);

  const layouts = new LayoutStore();
  const prefs = layouts.preferences();
  const [layout, setLayout] = createSignal<Layout>({ ...DEFAULT_LAYOUT, ...prefs });

  // Deltas of a reply the page does not hold yet, applied again once a state brings it.
  const early = createEarlyDeltas();
  // Applied in place so only the touched items re-render, whatever the transcript's length.
  const deltas = createDeltaQueue((list) => {
    if (!store.state) return;
    setStore(
      "state",
      produce((s) => {
        for (const d of list) {
          if (applyConversationDelta(s as BootstrapState, d)) continue;
          if (!(s as BootstrapState).messages.some((m: Json) => m?.id === d.messageId)) early.keep(d);
        }
      }),
    );
  });

  // Every state that is accepted goes through here, whatever brought it.
  const replaceState = (incoming: BootstrapState) => {
    deltas.flush();
    const prev = held();
    const messages = keepHeldMessages(prev?.messages, incoming.messages);
    const next = messages === incoming.messages ? incoming : { ...incoming, messages };
    const notices = finishedNotices(prev, next);
    batch(() => {
      setStore("state", reconcile(next, { key: "id", merge: false }));
      // The deltas kept for replies this state brings: it may have been read before them.
      const ids = new Set(next.messages.map((m: Json) => m?.id));
      const late = early.take((id) => ids.has(id));
      if (late.length) {
        setStore(
          "state",
          produce((s) => {
            for (const d of late) applyConversationDelta(s as BootstrapState, d);
          }),
        );
      }
      setViewed(keepViewedSession(viewed(), next));
      setSummary(runtimeSummary(next));
      setMaximised(!!next.window.maximised);
      setFullscreen(!!next.window.fullscreen);
    });
    if (notices.length && next.settings?.context?.desktopNotifications !== false && !document.hasFocus()) {
      for (const text of notices) void client.notifySystemNotification(BRAND_NAME, text).catch(() => {});
    }
  };
  const client: Client = defaultClient(replaceState, held);
  connectAttachments(client, () => !layout().previewOpen && setLayout({ ...layout(), previewOpen: true }));
  onCleanup(connectBrowser(client, { reveal: revealBrowserTab }));
  // An unsaved pick previews until the settings page is left.
  const skinStore = createSkinStore(client);
  const savedSkin = () => {
    const s = store.state?.settings?.appearance?.skin;
    return s && typeof s === "object" ? (s as Skin) : null;
  };
  const [pickedSkin, setPickedSkin] = createSignal<string | null>(null);
  const skinPick = () => pickedSkin() ?? String(store.state?.settings?.appearance?.skinId ?? savedSkin()?.id ?? "");
  createEffect(() => page() !== "settings" && setPickedSkin(null));

  const language = createMemo<Language>(() => resolveLanguage(store.state?.settings?.appearance?.language));

  const showError = (err: unknown) => {
    if (!isCancelled(err)) setBanner(errorText(err));
  };

  let firstLoad = true;
  const coreLink = createCoreLink(client, () => void refresh());
  const refresh = async () => {
    setLoading(true);
    setBanner("");
    if (!desktop) {
      setBanner("桌面运行环境未连接，请从 KYN Agent 桌面应用打开工作台。");
      setLoading(false);
      return;
    }
    try {
      const state = await client.loadBootstrap();
      setSummary(runtimeSummary(state));
      // A kyn-core that failed lists no models: that is its failure, not a missing model.
      const link = await coreLink.reload();
      if (firstLoad && state && state.hasConfiguredModel === false && link?.state !== "failed") {
        setSettingsSection("models");
        openPage("settings");
      }
      firstLoad = false;
    } catch (err) {
      setBanner((err instanceof Error && err.message) || "加载正式工作台失败");
    } finally {
      setLoading(false);
    }
  };

  const openPage = (requested: Page) => {
    if (requested === "bash") {
      setLayout({ ...layout(), terminalOpen: true });
      if (page() === "settings") setPage(returnPage === "settings" ? "chat" : returnPage);
      writeKey("kyn:last-active-page", page());
      return;
    }
    const target = mapPage(requested);
    if (target === "settings") {
      if (page() !== "settings") {
        returnPage = mapPage(page());
        writeKey("kyn:last-workbench-page", returnPage);
      }
    } else {
      returnPage = target;
    }
    if (target !== page()) closePopovers();
    setPage(target);
    writeKey("kyn:last-active-page", target);
  };
  const closeSettings = () => openPage(returnPage === "settings" ? "chat" : returnPage);

  const onShellUpdated = (payload: unknown) => {
    deltas.flush();
    const next = normalizeBootstrap(payload);
    if (!next) return;
    setLastSync(new Date());
    if (!isFresh(held(), next)) return;
    replaceState(next);
    setBanner("");
    setLoading(false);
  };

  let accountReload = false;
  const onAccountUpdated = () => {
    if (accountReload) return;
    accountReload = true;
    void client
      .loadBootstrap()
      .catch(showError)
      .finally(() => (accountReload = false));
  };

  const readWindowFlags = async () => {
    try {
      setMaximised(!!(await windowControls.isMaximised()));
      setFullscreen(!!(await windowControls.isFullscreen()));
    } catch {
      /* flags stay as they were */
    }
  };
  const windowAction = async (action: () => Promise<unknown>) => {
    if (!desktop) {
      setBanner("桌面运行环境未连接，请从 KYN Agent 桌面应用打开工作台。");
      return;
    }
    try {
      await action();
    } catch (err) {
      setBanner((err instanceof Error && err.message) || "窗口操作失败");
    }
    await readWindowFlags();
  };

  const baseTitle = document.title;
  const checkAttention = () => {
    const hidden = document.visibilityState === "hidden" || !document.hasFocus();
    document.title = needsAttention(held(), hidden) ? ATTENTION_PREFIX + baseTitle : baseTitle;
  };

  onMount(() => {
    const rootEl = document.documentElement;
    const themePref = () => store.state?.settings?.appearance?.theme;
    const stopTheme = followSystemTheme(rootEl, themePref);
    createEffect(() => applyTheme(rootEl, themePref(), !!window.matchMedia?.("(prefers-color-scheme: dark)").matches));
    // The saved skin, or the pick the skin section previews.
    createEffect(() => applySkin(resolveAppliedSkin(skinPick(), skinStore.skins(), savedSkin())));
    // The whole body: dialogs and panels that views put outside the shell are interface too.
    const pageTranslator = install(document.body, language());
    // For looking at the page from outside (the end-to-end language check asks it).
    Object.assign(window, { kynPageTranslator: pageTranslator });
    createEffect(() => pageTranslator.setLanguage(language()));

    onCleanup(keepFocus());
    // Errors no view owns are told in the banner; the page goes on.
    onCleanup(registerPageSink(() => setBanner(ACTION_FAILED_TEXT)));
    // Once the first state is drawn: measuring the fonts must not hold it up.
    void refresh().then(() => applyMonoFontAfterPaint(rootEl));
    // Build information, then the automatic update check, for the life of the page.
    const started = startUpdates(client);
    setUpdates(started);
    onCleanup(started.stop);
    const offs = [
      subscribe("kyn:bridge:heartbeat", (ev) => {
        setSummary(runtimeSummary(ev.data));
        const w = ev.data?.window;
        if (w) {
          setMaximised(!!w.maximised);
          setFullscreen(!!w.fullscreen);
        }
      }),
      subscribe("kyn:bridge:shell-updated", (ev) => onShellUpdated(ev.data)),
      subscribe("kyn:bridge:core-link", (ev) => coreLink.apply(ev.data)),
      subscribe("kyn:bridge:conversation-delta", (ev) => deltas.push(ev.data ?? {})),
      followUsage(viewed),
      // The desktop could not keep up and left events out: the held state is stale.
      subscribe("wails:events-dropped", () => {
        deltas.flush();
        void client.loadBootstrap().catch(showError);
      }),
    ];
    window.addEventListener("kyn-account-updated", onAccountUpdated);
    offs.push(installMarketFrame(client, () => openPage("skills-apps")));
    void readWindowFlags();

    const onKey = (e: KeyboardEvent) => {
      const mod = e.metaKey || e.ctrlKey;
      if (mod && e.key.toLowerCase() === "k") {
        e.preventDefault();
        setPaletteOpen(true);
        setMenuOpen(false);
      } else if (mod && e.key.toLowerCase() === "b") {
        e.preventDefault();
        setLayout({ ...layout(), sidebarHidden: !layout().sidebarHidden });
      }
    };
    const onClick = (e: MouseEvent) => {
      const a = (e.target as Element | null)?.closest?.("a[target=_blank]") as HTMLAnchorElement | null;
      if (!a || e.button !== 0) return;
      const href = a.getAttribute("href") ?? "";
      if (!/^https:\/\//i.test(href)) return;
      e.preventDefault();
      void client.openExternalURL(href).catch(showError);
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("click", onClick);
    document.addEventListener("visibilitychange", checkAttention);
    window.addEventListener("blur", checkAttention);
    window.addEventListener("focus", checkAttention);
    const attention = setInterval(checkAttention, 1000);
    const clock = setInterval(() => setClock(Date.now()), 60_000);

    onCleanup(() => {
      offs.forEach((off) => off());
      stopTheme();
      applySkin(null);
      pageTranslator.stop();
      window.removeEventListener("kyn-account-updated", onAccountUpdated);
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("click", onClick);
      document.removeEventListener("visibilitychange", checkAttention);
      window.removeEventListener("blur", checkAttention);
      window.removeEventListener("focus", checkAttention);
      clearInterval(attention);
      clearInterval(clock);
      document.title = baseTitle;
    });
  });

  const choosePaletteEntry = (entry: PaletteEntry) => {
    setPaletteOpen(false);
    const route = routeCommand(entry, new Set<string>(PAGES));
    if (route.preview) setLayout({ ...layout(), previewOpen: !layout().previewOpen });
    if (route.settings) {
      setSettingsSection(route.settings);
      openPage("settings");
    }
    if (route.page) openPage(route.page as Page);
    // Session management is the chat list: it is brought into view with the chat shown.
    if (route.page === "sessions") {
      setLayout({ ...layout(), sidebarHidden: false, sidebarCollapsed: false });
      queueMicrotask(() => (document.querySelector(".session.active .session__open, .session .session__open") as HTMLElement | null)?.focus());
    }
    if (route.backend) void client.runCommandPalette(route.backend).catch((err: unknown) => setBanner(errorText(err) || "执行命令失败"));
    if (route.page !== "sessions") queueMicrotask(focusHome);
  };

  const git = createGitSummary(client, () => store.state?.activeWorkspace ?? "");
  const frame = () => ({ state: store.state, client, viewed: viewed(), git, showError: setBanner });
  // File previews belong to the preview panel; it listens for the path.
  const openFile = (path: string) => openPreview(path);
  const chooseSearchHit = (hit: PaletteHit) => {
    setPaletteOpen(false);
    if (hit.kind === "session" || hit.kind === "message") {
      const s = store.state?.sessions.find((x: Json) => x.id === hit.sessionId);
      if (s) {
        setViewed(s.id);
        void client.selectSession(s.workspacePath || hit.workspace || "", s.id).catch(showError);
      }
      openPage("chat");
      if (hit.kind === "message" && hit.messageId) revealMessage(hit.messageId);
      else queueMicrotask(focusHome);
    } else if (hit.kind === "file" && hit.path) {
      openFile(hit.path);
    } else if (hit.kind === "capture") {
      const c = store.state?.captures?.find((x: Json) => x.id === hit.command);
      if (c) quoteCapture({ id: c.id, title: c.title, content: c.content });
      openPage("chat");
    } else if (hit.kind === "command") {
      const entry = paletteEntries(
        Object.entries(PAGE_TITLES).map(([p, title]) => ({ page: p, title: title ?? p })),
        store.state?.commandPalette,
      ).find((e) => e.command === hit.command);
      if (entry) choosePaletteEntry(entry);
    }
  };
  const focusStage = () => document.querySelector<HTMLElement>("main.stage")?.focus();
  // The composer lives on the chat page: the key goes there first.
  const focusComposer = () => {
    if (page() !== "chat") openPage("chat");
    queueMicrotask(focusHome);
  };
  const viewedSession = () => store.state?.sessions.find((s: Json) => s.id === viewed());
  // The link's mode names a transport ("rust-stdio"); the user sees whether kyn-core answers.
  const coreLinked = () => !!summary().bridgeMode && summary().bridgeMode !== "unavailable";
  const badge = () => badgeOf(coreLink.link(), coreLinked(), loading());
  const crashPath = () => store.state?.diagnostics?.pendingCrashPath ?? "";
  const fileNotices = createMemo(() => storedFileNotices(store.state));

  return (
    <div class="desktop-shell window-frame" data-theme-root>
      {/* The first stops of Tab: past the title bar and the sidebar in one key. */}
      <nav class="skip-links" aria-label="跳转">
        <button type="button" class="skip-link" data-skip="main" onClick={() => focusStage()}>
          跳到主区域
        </button>
        <button type="button" class="skip-link" data-skip="composer" onClick={() => focusComposer()}>
          跳到输入框
        </button>
      </nav>
      <header class="titlebar">
        <div class="titlebar__left">
          <span class="titlebar__name">{BRAND_NAME}</span>
          <span class={`badge badge--${statusTone(badge().tone)}`} data-bridge-mode={summary().bridgeMode} data-core-state={coreLink.link()?.state ?? ""}>
            {badge().text}
          </span>
          <ViewBoundary name="workspace-header">
            <WorkspaceHeader {...frame()} onOpened={() => openPage("chat")} />
          </ViewBoundary>
        </div>
        <div class="titlebar__actions">
          <ViewBoundary name="update">
            <Show when={updates()}>{(u) => <UpdateIndicator updates={u()} language={language()} />}</Show>
          </ViewBoundary>
          <button type="button" class="titlebar__search" data-tip="搜索或运行命令" onClick={() => setPaletteOpen(true)}>
            搜索
          </button>
          <button type="button" class="titlebar__terminal" aria-pressed={layout().terminalOpen} data-tip="终端" onClick={() => setLayout({ ...layout(), terminalOpen: !layout().terminalOpen })}>
            终端
          </button>
          <ViewBoundary name="account">
            <AccountMenu client={client} desktop={desktop} />
          </ViewBoundary>
          <ViewBoundary name="layout">
            <LayoutMenu
              store={layouts}
              layout={layout}
              setLayout={setLayout}
              open={menuOpen}
              setOpen={setMenuOpen}
              language={language}
            />
          </ViewBoundary>
        </div>
        <Show when={desktop}>
          <div class="titlebar__controls">
            <button type="button" aria-label="最小化" onClick={() => void windowAction(windowControls.minimise)}>
              –
            </button>
            <button type="button" aria-label={maximised() ? "还原" : "最大化"} onClick={() => void windowAction(windowControls.toggleMaximise)}>
              □
            </button>
            <button type="button" aria-label="全屏" data-fullscreen={fullscreen()} onClick={() => void windowAction(windowControls.toggleFullscreen)}>
              ⤢
            </button>
            <button type="button" aria-label="关闭" onClick={() => void windowAction(windowControls.close)}>
              ×
            </button>
          </div>
        </Show>
      </header>
      <ViewBoundary name="desktop-control">
        <DesktopControlStrip client={client} />
      </ViewBoundary>
      <CoreLinkNotice store={coreLink} />
      <Show when={banner()}>
        <div class="banner banner--danger">
          <span class="banner__text" role="alert">
            {banner()}
          </span>
          <button type="button" class="banner__close" data-tip="关闭" aria-label="关闭" onClick={() => setBanner("")}>
            ×
          </button>
        </div>
      </Show>
      <Show when={crashPath()}>
        <div class="banner banner--warning" role="status" data-crash-path={crashPath()}>
          <span>上次运行异常退出，已生成崩溃报告。</span>
          <code>{crashPath()}</code>
          <button type="button" onClick={() => void client.acknowledgeCrashReport().catch(showError)}>
            知道了
          </button>
        </div>
      </Show>
      {/* A stored file that could not be read: said once, until dismissed or mended. */}
      <For each={fileNotices()}>
        {(n) => (
          <div class="banner banner--warning" role="alert" data-stored-file-notice={n.kind} data-reason={n.reason}>
            {/* Worded in the page's language here, and it names a path: not for the page translator. */}
            <span class="banner__text" translate="no">
              {storedFileNoticeText(n, language())}
            </span>
            <button type="button" class="banner__action" onClick={() => void client.acknowledgeStoredFileNotice(n.id).catch(showError)}>
              知道了
            </button>
          </div>
        )}
      </For>
      <div class="workbench" style={{ "--preview-panel-reserve": `${layout().previewOpen && !layout().previewMaximized ? layout().previewWidth : 0}px` }}>
        <Show when={!layout().sidebarHidden}>
          <nav class="sidebar-panel" classList={{ "sidebar-panel--collapsed": layout().sidebarCollapsed }}>
            <div class="sidebar-panel__pages">
              <For each={["chat", "skills-apps", "automations", "team", "notifications", "settings"] as Page[]}>
                {(p) => (
                  <Show
                    when={layout().sidebarCollapsed}
                    fallback={
                      <button type="button" classList={{ active: page() === p }} data-nav={p} onClick={() => openPage(p)}>
                        {PAGE_TITLES[p]}
                      </button>
                    }
                  >
                    {/* The rail keeps an initial; the name is the tooltip and the accessible name. */}
                    <button
                      type="button"
                      class="sidebar-panel__glyph"
                      classList={{ active: page() === p }}
                      data-nav={p}
                      aria-label={PAGE_TITLES[p]}
                      data-tip={PAGE_TITLES[p]}
                      onClick={() => openPage(p)}
                    >
                      {initial(translate(language(), PAGE_TITLES[p] ?? ""))}
                    </button>
                  </Show>
                )}
              </For>
            </div>
            <Show when={!layout().sidebarCollapsed}>
              <h2 class="sidebar-panel__heading">工作区</h2>
            </Show>
            <ViewBoundary name="sessions">
              <SessionPanel
                state={store.state}
                client={client}
                viewed={viewed()}
                collapsed={layout().sidebarCollapsed}
                onSelect={(id) => {
                  setViewed(id);
                  openPage("chat");
                }}
                onOpenArchived={() => openPage("archived")}
              />
            </ViewBoundary>
          </nav>
        </Show>
        <main class="stage" id="main" tabindex="-1">
          <div class="stage-topbar">
            <h1 translate={page() === "chat" && hasOwnTitle(viewedSession()) ? "no" : undefined}>
              {page() === "chat" ? (hasOwnTitle(viewedSession()) ? viewedSession()!.title : UNTITLED) : PAGE_TITLES[page()]}
            </h1>
            <Show when={page() === "settings"}>
              <button type="button" onClick={closeSettings}>
                关闭
              </button>
            </Show>
          </div>
          <Show when={page() === "chat"}>
            <ViewBoundary name="chat">
              <ChatGitStrip {...frame()} />
              <ChatPage state={store.state} client={client} sessionId={viewed()} onFilesChanged={git.filesChanged} />
            </ViewBoundary>
          </Show>
          <Show when={page() === "automations"}>
            <ViewBoundary name="automations">
              <AutomationsPage
                state={store.state}
                client={client}
                openChat={(sessionId) => {
                  if (sessionId) setViewed(sessionId);
                  openPage("chat");
                }}
              />
            </ViewBoundary>
          </Show>
          <Show when={page() === "team"}>
            <ViewBoundary name="team">
              <TeamPage client={client} workspace={store.state?.activeWorkspace ?? ""} />
            </ViewBoundary>
          </Show>
          <Show when={page() === "bash"}>
            <ViewBoundary name="bash">
              <BashNotice />
            </ViewBoundary>
          </Show>
          <Show when={page() === "settings"}>
            <ViewBoundary name="settings">
              <section class="chat-canvas" data-page="settings">
                <SettingsPage
                  ctx={{
                    // Getters: a section rendered before the first snapshot still follows the state.
                    get state() {
                      return store.state;
                    },
                    client,
                    desktop,
                    get language() {
                      return language();
                    },
                    reload: () => void client.loadBootstrap().catch(showError),
                    showError,
                    skin: { store: skinStore, pick: skinPick(), onPick: setPickedSkin },
                  }}
                  section={settingsSection()}
                  onSection={setSettingsSection}
                />
              </section>
            </ViewBoundary>
          </Show>
          <Show when={page() === "skills-apps"}>
            <ViewBoundary name="skills-apps">
              <SkillsAppsPage state={store.state} client={client} language={language()} />
            </ViewBoundary>
          </Show>
          <Show when={page() === "notifications"}>
            <ViewBoundary name="notifications">
              <NotificationsPage state={store.state} client={client} language={language()} />
            </ViewBoundary>
          </Show>
          <Show when={page() === "archived"}>
            <ViewBoundary name="archived">
              <ArchivedPage
                client={client}
                language={language()}
                onOpen={(id) => {
                  setViewed(id);
                  openPage("chat");
                }}
              />
            </ViewBoundary>
          </Show>
          <section
            class="chat-canvas page-placeholder"
            hidden={["chat", "automations", "team", "bash", "settings", "skills-apps", "notifications", "archived"].includes(page())}
            data-page={page()}
          >
            <p>此页面将在后续版本中提供。</p>
            <Show when={lastSync()}>
              {(d) => (
                <p class="muted">
                  最近同步 <time dateTime={d().toISOString()}>{clockText(d(), language())}</time>
                </p>
              )}
            </Show>
          </section>
          <Show when={desktop}>
            <ViewBoundary name="recorder">
              <RecorderMount
                client={client}
                chatSession={viewed}
                onViewRecordings={() => {
                  setSettingsSection("recording");
                  openPage("settings");
                }}
              />
            </ViewBoundary>
          </Show>
          <ViewBoundary name="terminal">
            <TerminalDrawer
              terminal={store.state?.terminal}
              client={client}
              open={layout().terminalOpen}
              height={layout().terminalHeight}
              previewMaximized={layout().previewMaximized}
              folder={() => store.state?.activeWorkspace ?? ""}
              setOpen={(terminalOpen) => setLayout({ ...layout(), terminalOpen })}
              setHeight={(terminalHeight) => setLayout({ ...layout(), terminalHeight })}
              // A shell status left empty ({}) is held as the drawer gave it.
              setTerminal={(terminal) => store.state && setStore("state", "terminal", reconcile(terminal as BootstrapState["terminal"], { key: "id", merge: false }))}
            />
          </ViewBoundary>
        </main>
        <Show when={layout().previewOpen}>
          <aside class="preview-panel" style={{ width: `${layout().previewWidth}px` }}>
            <ViewBoundary name="preview">
              <PreviewTools
                {...frame()}
                onOpenFile={openFile}
                onOpenSession={(id) => {
                  setViewed(id);
                  openPage("chat");
                }}
                preview={
                  <PreviewPanel
                    client={client}
                    defaultApp={String(store.state?.settings?.meta?.defaultOpenApp ?? "")}
                    maximized={layout().previewMaximized}
                    close={() => setLayout({ ...layout(), previewOpen: false })}
                    restore={() => setLayout({ ...layout(), previewMaximized: false })}
                  />
                }
              />
            </ViewBoundary>
          </aside>
        </Show>
      </div>
      <ViewBoundary name="pet">
        <PetCompanion
          state={() => store.state}
          focused={viewed}
          language={language}
          fullscreen={fullscreen}
          openSession={(id) => {
            setViewed(id);
            openPage("chat");
          }}
        />
      </ViewBoundary>
      <Show when={paletteOpen()}>
        <ViewBoundary name="search">
          <SearchPalette
            client={client}
            captures={() => store.state?.captures ?? []}
            entries={paletteEntries(
              Object.entries(PAGE_TITLES).map(([p, title]) => ({ page: p, title: title ?? p })),
              store.state?.commandPalette,
            )}
            onChooseHit={chooseSearchHit}
            onChooseEntry={choosePaletteEntry}
            onClose={() => setPaletteOpen(false)}
          />
        </ViewBoundary>
      </Show>
    </div>
  );
}
