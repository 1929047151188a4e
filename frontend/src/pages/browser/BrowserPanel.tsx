// The browser tab of the preview panel. In the desktop app the native browser
// draws the page over the reserved viewport and the panel draws the chrome around
// it; elsewhere kyn-core streams frames that the panel shows and sends input to.

import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import {
  ArrowLeft,
  ArrowRight,
  Bot,
  ExternalLink,
  FolderOpen,
  Hand,
  MousePointerClick,
  Plus,
  RotateCw,
  X,
} from "lucide-solid";
import type { Client } from "../../bridge/client";
import { displayAddress, editableAddress, hasPage, normalizeAddress } from "./address";
import { clearOf, createGeometryReporter, HIDDEN_BOUNDS, isReportable } from "./geometry";
import {
  activeBannerText,
  clampViewport,
  clockTime,
  confirmBannerText,
  downloadLine,
  jpegQuality,
  statusPill,
  tabShowsPage,
  tabTitle,
  VIEWPORT_SIZES,
} from "./format";
import {
  clipboardShortcut,
  compositionEvent,
  createMoveThrottle,
  keyEvent,
  mapToPage,
  mouseEvent,
  needsTakeover,
  startsPress,
  wheelEvent,
  type InputEvent,
  type Point,
} from "./input";
import { browserView, defaultProfile, setBrowserView, setDefaultProfile } from "./store";
import { isNativeMode, isPageUrl } from "./state";
import "./browser.css";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err ?? "")).trim();
const LOADING_LIMIT_MS = 15_000;

export function BrowserPanel(props: { client: Client; desktop: boolean; now?: () => number }) {
  const c = props.client;
  const view = browserView;
  const native = () => isNativeMode(props.desktop, view());
  const now = () => (props.now ? props.now() : Date.now());
  const [error, setError] = createSignal("");
  const [loading, setLoading] = createSignal(false);
  const [address, setAddress] = createSignal("");
  const [editing, setEditing] = createSignal(false);
  const [liveSize, setLiveSize] = createSignal({ width: 1280, height: 800 });
  const [fit, setFit] = createSignal(true);
  const [profiles, setProfiles] = createSignal<string[]>(["default"]);
  const [shownFrame, setShownFrame] = createSignal("");
  let addressInput: HTMLInputElement | undefined;
  let viewport: HTMLDivElement | undefined;
  let frameImage: HTMLImageElement | undefined;
  let loadingTimer: ReturnType<typeof setTimeout> | undefined;

  const run = async (call: () => Promise<unknown>, fallback: string): Promise<unknown> => {
    setError("");
    try {
      return await call();
    } catch (err) {
      const text = errorText(err) || fallback;
      setError(text);
      throw err;
    }
  };
  const attempt = (call: () => Promise<unknown>, fallback: string) => void run(call, fallback).catch(() => {});

  const activeTab = () => view().tabs.find((t) => t.active) ?? view().tabs.at(-1);
  const pageShown = () => view().tabs.length > 0 && hasPage(activeTab()?.url);

  // The loading mark: set by navigation, cleared by the host's phases or after 15 s.
  const markLoading = () => {
    setLoading(true);
    clearTimeout(loadingTimer);
    loadingTimer = setTimeout(() => setLoading(false), LOADING_LIMIT_MS);
  };
  createEffect(
    on(
      [() => view().hostPhase, () => view().navPhase],
      ([host, nav]) => {
        if (host === "ready" || host === "failed" || nav === "failed" || (nav === "idle" && host !== "loading")) setLoading(false);
      },
      { defer: true },
    ),
  );

  // The empty page shows the placeholder, not "blank".
  const shownAddress = () => (hasPage(view().currentUrl) ? displayAddress(view().currentUrl) : "");
  // A click into the field selects the whole address once the button is up: the
  // click's own caret would undo a selection made on focus. WebKit may deliver the
  // release after keys typed meanwhile; it then leaves what they typed alone.
  let selectOnRelease = false;
  const navigate = async () => {
    const url = normalizeAddress(address());
    if (!url) return;
    setEditing(false);
    addressInput?.blur();
    setBrowserView({ ...view(), currentUrl: url });
    markLoading();
    try {
      await run(() => c.browserNavigate(url), "打开地址失败");
    } catch (err) {
      setBrowserView({ ...view(), navPhase: "failed", navError: errorText(err) || "打开地址失败" });
    }
  };
  const history = (action: "back" | "forward" | "reload") => {
    markLoading();
    attempt(() => c.browserHistory(action), "历史导航失败");
  };
  const takeover = () => attempt(() => c.browserControlTakeover("manual", "人工接管", 0), "接管失败");
  const confirmTakeover = () => attempt(() => c.browserControlConfirm(), "确认接管失败");
  const resume = () => attempt(() => c.browserControlResume(), "交还控制权失败");
  const togglePick = () =>
    attempt(() => (view().picking ? c.browserPickStop() : c.browserPickStart()), "选取模式切换失败");
  const externalUrl = () => (isPageUrl(view().currentUrl) ? view().currentUrl : view().lastPageUrl);
  const openExternal = () => {
    const url = externalUrl();
    if (url) attempt(() => c.browserFocus(url, "external"), "打开外部浏览器失败");
  };
  const loadProfiles = async () => {
    try {
      const list = await c.browserProfiles();
      if (Array.isArray(list) && list.length) setProfiles(list.map((p: any) => String(p?.name ?? "")).filter(Boolean));
    } catch {
      /* the list stays */
    }
  };
  const chooseProfile = async (name: string) => {
    try {
      await run(() => c.browserSetDefaultProfile(name), "切换浏览器配置失败");
      setDefaultProfile(name);
      void loadProfiles();
    } catch {
      /* shown */
    }
  };

  // --- Native mode: report the viewport rectangle once per frame at most. ---
  const reporter = createGeometryReporter((bounds) => void c.browserHostSync(bounds).catch(() => ({ embedded: false })));
  let frameRequest = 0;
  let forceNext = false;
  const modalOpen = () => Number(document.documentElement.dataset.kynModal ?? 0) > 0;
  const measure = () => {
    frameRequest = 0;
    if (!native() || !viewport) return;
    const r = viewport.isConnected ? viewport.getBoundingClientRect() : null;
    const floats = [...document.querySelectorAll<HTMLElement>("[data-floating]")].map((el) => el.getBoundingClientRect());
    const rect = r ? clearOf({ left: r.left, top: r.top, width: r.width, height: r.height }, floats) : null;
    const visible = isReportable(rect, true, modalOpen(), pageShown());
    reporter.report(rect, visible, forceNext && !document.hidden);
    forceNext = false;
  };
  const schedule = (force = false) => {
    forceNext = forceNext || force;
    if (!frameRequest) frameRequest = requestAnimationFrame(measure);
  };
  createEffect(on([() => view().currentUrl, () => activeTab()?.url, native], () => schedule()));

  // --- Streamed mode: live frames and input. ---
  const startLive = () => {
    if (props.desktop) {
      void c.browserLiveStop().catch(() => {});
      return;
    }
    const { width, height } = liveSize();
    void c.browserLiveStart(width, height, jpegQuality(width)).catch(() => {});
  };
  const chooseSize = (value: string) => {
    const [w, h] = value.split("x").map(Number);
    setLiveSize(clampViewport(w, h));
    if (!native()) {
      void c
        .browserLiveStop()
        .catch(() => {})
        .then(startLive);
    }
  };
  let objectUrl = "";
  createEffect(
    on(
      () => view().frame?.ts,
      () => {
        const f = view().frame;
        if (!f) return;
        if (f.dataUrl.startsWith("data:")) return setShownFrame(f.dataUrl);
        const ts = f.ts;
        void fetch(f.dataUrl)
          .then(async (res) => {
            if (!res.ok || view().frame?.ts !== ts) return;
            const url = URL.createObjectURL(await res.blob());
            if (objectUrl) URL.revokeObjectURL(objectUrl);
            objectUrl = url;
            setShownFrame(url);
          })
          .catch(() => {});
      },
    ),
  );

  const send = (event: InputEvent | null) => {
    if (!event) return;
    if (needsTakeover(view().controlMode)) takeover();
    void c.browserInput(event).catch(() => {});
  };
  const pagePoint = (e: MouseEvent): Point | null => {
    const f = view().frame;
    if (!frameImage || !f) return null;
    const box = frameImage.getBoundingClientRect();
    return mapToPage(e.clientX - box.left, e.clientY - box.top, { naturalWidth: frameImage.naturalWidth, displayWidth: box.width }, f.meta);
  };
  let pressed = false;
  const allowMove = createMoveThrottle();
  const onPointer = (action: "press" | "release" | "move") => (e: PointerEvent) => {
    if (action === "press" && !startsPress(e.button)) return;
    if (action === "move" && !allowMove(pressed || view().picking)) return;
    const at = pagePoint(e);
    if (!at) return;
    if (action === "press") pressed = true;
    if (action === "release") pressed = false;
    send(mouseEvent(action, at, e));
  };
  let wheel = { dx: 0, dy: 0, at: null as Point | null, e: null as WheelEvent | null, frame: 0 };
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    wheel.dx += e.deltaX;
    wheel.dy += e.deltaY;
    wheel.at = pagePoint(e) ?? wheel.at;
    wheel.e = e;
    if (!wheel.frame)
      wheel.frame = requestAnimationFrame(() => {
        const { dx, dy, at, e: last } = wheel;
        wheel = { dx: 0, dy: 0, at: null, e: null, frame: 0 };
        if (at && last) send(wheelEvent(at, dx, dy, last));
      });
  };
  let composing = false;
  const onKey = (action: "down" | "up") => (e: KeyboardEvent) => {
    if (composing || e.isComposing) return;
    const shortcut = clipboardShortcut(e);
    if (shortcut === "paste") {
      e.preventDefault();
      if (action === "down")
        void c
          .readClipboardText()
          .then((text: unknown) => (typeof text === "string" && text ? c.browserInput({ kind: "text", value: text }) : null))
          .catch(() => {});
      return;
    }
    if (shortcut === "copy" && action === "down") {
      void c
        .browserCopySelection()
        .then((r: any) => (typeof r?.text === "string" && r.text ? c.writeClipboardText(r.text) : null))
        .catch(() => {});
    }
    e.preventDefault();
    send(keyEvent(action, e));
  };
  const onComposition = (phase: "update" | "end") => (e: CompositionEvent) => {
    composing = phase === "update";
    send(compositionEvent(phase, e.data ?? ""));
    if (phase === "end" && e.target instanceof HTMLTextAreaElement) e.target.value = "";
  };

  onMount(() => {
    const observer = new ResizeObserver(() => schedule());
    const seen = new IntersectionObserver(() => schedule());
    if (viewport) {
      observer.observe(viewport);
      seen.observe(viewport);
    }
    const cover = () => schedule();
    const regain = () => schedule(true);
    window.addEventListener("kyn:native-host-cover", cover);
    window.addEventListener("resize", cover);
    window.addEventListener("focus", regain);
    document.addEventListener("visibilitychange", regain);
    startLive();
    schedule();
    onCleanup(() => {
      observer.disconnect();
      seen.disconnect();
      window.removeEventListener("kyn:native-host-cover", cover);
      window.removeEventListener("resize", cover);
      window.removeEventListener("focus", regain);
      document.removeEventListener("visibilitychange", regain);
      if (frameRequest) cancelAnimationFrame(frameRequest);
      clearTimeout(loadingTimer);
      if (objectUrl) URL.revokeObjectURL(objectUrl);
      if (props.desktop) void c.browserHostSync(HIDDEN_BOUNDS).catch(() => {});
      else void c.browserLiveStop().catch(() => {});
    });
  });

  const pill = createMemo(() => statusPill(view(), loading(), native()));
  const agentActive = () => view().controlMode === "ai_active" && !view().takeover.active;
  const confirming = () => !!view().takeover.confirming && !view().takeover.active;

  return (
    <div
      class="browser-panel"
      data-native={native() ? "" : undefined}
      {...(native() ? { "data-file-drop-target": "", "data-browser-dropzone": "browser-panel" } : {})}
      data-drop-hint="松开以在浏览器打开文件"
    >
      <div class="browser-tabs" role="tablist">
        <Show
          when={view().tabs.length}
          fallback={
            <button type="button" role="tab" class="browser-tab active" onClick={() => addressInput?.focus()}>
              新标签页
            </button>
          }
        >
          <For each={view().tabs}>
            {(t) => (
              <div class="browser-tab" classList={{ active: t.active }}>
                <button
                  type="button"
                  role="tab"
                  aria-selected={t.active}
                  onClick={() => !t.active && attempt(() => c.browserTabSwitch(t.index), "切换标签页失败")}
                >
                  {/* A page's title and address are the page's own. */}
                  <span class="browser-tab__title" data-tip={tabShowsPage(t) ? t.url : undefined} translate={tabShowsPage(t) ? "no" : undefined}>
                    {tabTitle(t)}
                  </span>
                  <Show when={t.active}>
                    <span class="browser-tab__badge">共享</span>
                  </Show>
                </button>
                <button type="button" aria-label={tabShowsPage(t) ? `关闭 ${tabTitle(t)}` : "关闭新标签页"} onClick={() => attempt(() => c.browserTabClose(t.index), "关闭标签页失败")}>
                  <X size={11} />
                </button>
              </div>
            )}
          </For>
        </Show>
        <button type="button" class="browser-icon" aria-label="新建标签页" data-tip="新建标签页" onClick={() => attempt(() => c.browserTabNew(""), "新建标签页失败")}>
          <Plus size={13} />
        </button>
      </div>
      <div class="browser-toolbar">
        <button type="button" class="browser-icon" aria-label="后退" data-tip="后退" onClick={() => history("back")}>
          <ArrowLeft size={14} />
        </button>
        <button type="button" class="browser-icon" aria-label="前进" data-tip="前进" onClick={() => history("forward")}>
          <ArrowRight size={14} />
        </button>
        <button type="button" class="browser-icon" aria-label="刷新" data-tip="刷新" onClick={() => history("reload")}>
          <RotateCw size={13} />
        </button>
        <div class="browser-address">
          <input
            ref={addressInput}
            aria-label="地址"
            placeholder="输入网址，回车打开"
            value={editing() ? address() : shownAddress()}
            onMouseDown={(e) => {
              selectOnRelease = document.activeElement !== e.currentTarget;
            }}
            onMouseUp={(e) => {
              if (!selectOnRelease) return;
              selectOnRelease = false;
              e.preventDefault();
              e.currentTarget.select();
            }}
            onFocus={(e) => {
              setAddress(editableAddress(view().currentUrl));
              setEditing(true);
              e.currentTarget.select();
            }}
            onBlur={() => setEditing(false)}
            onInput={(e) => {
              selectOnRelease = false;
              setAddress(e.currentTarget.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") void navigate();
              if (e.key === "Escape") {
                setEditing(false);
                e.currentTarget.blur();
              }
            }}
          />
          <span class="browser-pill" data-state={view().takeover.active ? "human" : loading() ? "loading" : "idle"}>
            {pill()}
          </span>
        </div>
        <button
          type="button"
          class="browser-icon"
          aria-pressed={view().picking}
          aria-label="选取元素"
          data-tip="选取元素：在页面上点选元素，插入对话引用"
          onClick={togglePick}
        >
          <MousePointerClick size={14} />
        </button>
        <Show when={agentActive() || confirming()}>
          <button
            type="button"
            class="browser-button"
            data-tip={confirming() ? "确认接管：AI 请求你操作页面，点击开始（超时自动还给 AI）" : "我来接管：页面操作权切给你，AI 暂停浏览器动作"}
            onClick={() => (confirming() ? confirmTakeover() : takeover())}
          >
            <Hand size={13} />
            {confirming() ? "确认接管" : "我来接管"}
          </button>
        </Show>
        <Show when={view().takeover.active}>
          <button type="button" class="browser-button" onClick={resume}>
            <Bot size={13} />
            交还 AI
          </button>
        </Show>
        <button type="button" class="browser-icon" aria-label="在外置浏览器打开当前页面" data-tip="在外置浏览器打开当前页面" disabled={!externalUrl()} onClick={openExternal}>
          <ExternalLink size={13} />
        </button>
        <Show when={profiles().length > 1}>
          <select
            class="browser-profile"
            aria-label="浏览器配置"
            data-tip="浏览器配置（新会话生效）"
            value={defaultProfile()}
            onFocus={() => void loadProfiles()}
            onChange={(e) => void chooseProfile(e.currentTarget.value)}
          >
            <For each={profiles()}>{(p) => <option value={p}>{p}</option>}</For>
          </select>
        </Show>
      </div>
      <Show when={!native()}>
        <div class="browser-viewrow">
          <span>视口</span>
          <select aria-label="视口" value={`${liveSize().width}x${liveSize().height}`} onChange={(e) => chooseSize(e.currentTarget.value)}>
            <For each={VIEWPORT_SIZES}>{([w, h]) => <option value={`${w}x${h}`}>{`${w} × ${h}`}</option>}</For>
          </select>
          <button type="button" class="browser-button" onClick={() => setFit(!fit())}>
            {fit() ? "适应窗口" : "实际大小"}
          </button>
        </div>
      </Show>
      <Show when={confirming()}>
        <div class="browser-banner" role="status">
          <span>{confirmBannerText(view(), now())}</span>
          <button type="button" class="browser-button" onClick={confirmTakeover}>
            确认接管
          </button>
        </div>
      </Show>
      <Show when={view().takeover.active}>
        <div class="browser-banner browser-banner--active" role="status">
          <span>{activeBannerText(view(), now())}</span>
          <button type="button" class="browser-button" onClick={resume}>
            交还 AI
          </button>
        </div>
      </Show>
      <Show when={error() || view().refusal}>
        <p class="browser-error" role="alert">
          {error() || view().refusal}
        </p>
      </Show>
      <div class="browser-viewport" ref={viewport} classList={{ fit: fit() }} data-cursor={view().cursor || undefined}>
        <Show when={loading()}>
          <div class="browser-loading" />
        </Show>
        <Show
          when={!native() && view().frame && shownFrame()}
          fallback={
            <Show when={!pageShown()}>
              <div class="browser-empty">
                <strong>新标签页</strong>
                <span>输入网址开始浏览，或拖入图片、PDF、HTML 等本地文件。</span>
              </div>
            </Show>
          }
        >
          <div
            class="browser-frame"
            tabindex="0"
            style={{ cursor: view().cursor || undefined }}
            onPointerDown={onPointer("press")}
            onPointerUp={onPointer("release")}
            onPointerMove={onPointer("move")}
            onWheel={onWheel}
            onKeyDown={onKey("down")}
            onKeyUp={onKey("up")}
            onContextMenu={(e) => e.preventDefault()}
          >
            <img ref={frameImage} src={shownFrame()} alt="" draggable={false} />
            <textarea class="browser-ime" aria-hidden="true" onCompositionUpdate={onComposition("update")} onCompositionEnd={onComposition("end")} />
            <Show when={view().picking}>
              <div class="browser-overlay">选取模式：直接在视口内点击要引用的元素（ESC 退出）</div>
            </Show>
            <Show when={agentActive()}>
              <span class="browser-chip">AI 视野</span>
            </Show>
          </div>
        </Show>
        <Show when={native() && (view().navPhase === "failed" || view().hostPhase === "failed")}>
          <p class="browser-error browser-error--page">{view().navError || "页面加载失败"}</p>
        </Show>
      </div>
      <details class="browser-drawer">
        <summary>
          AI 步骤 · 下载
          <Show when={view().frame?.meta.deviceWidth}>
            <span class="browser-drawer__size">
              {view().frame?.meta.deviceWidth}×{view().frame?.meta.deviceHeight}
            </span>
          </Show>
        </summary>
        <h4>AI 步骤</h4>
        <Show when={view().actions.length} fallback={<p class="browser-note">AI 还没有浏览器动作</p>}>
          <ol class="browser-list">
            <For each={[...view().actions].reverse()}>
              {(a) => (
                <li>
                  <time>{clockTime(a.ts)}</time> {a.action} <code>{a.target}</code> {a.result === "ok" ? "✓" : `✗ ${a.result}`}
                </li>
              )}
            </For>
          </ol>
        </Show>
        <h4>下载</h4>
        <Show when={view().downloads.length} fallback={<p class="browser-note">暂无下载</p>}>
          <ol class="browser-list">
            <For each={[...view().downloads].reverse()}>
              {(d) => (
                <li>
                  {downloadLine(d)}
                  <Show when={d.state === "completed" && d.path}>
                    <button type="button" class="browser-button" onClick={() => void c.revealInFileManager(d.path).catch(() => {})}>
                      <FolderOpen size={12} />
                      打开目录
                    </button>
                  </Show>
                </li>
              )}
            </For>
          </ol>
        </Show>
      </details>
    </div>
  );
}
