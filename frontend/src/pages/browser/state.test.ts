// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  ACTIONS_KEPT,
  applyBrowserEvent,
  applyHostState,
  eventConcernsProfile,
  initialBrowserView,
  isNativeMode,
  pickLabel,
  type BrowserView,
} from "./state";

const agentDriving = { active: false, confirming: false, reason: "", note: "", deadlineMs: 0 };
const ev = (type: string, payload: Record<string, unknown> = {}) => ({ type, payload });

describe("browser events change the view", () => {
  const cases: Array<{ name: string; before?: Partial<BrowserView>; event: unknown; want: Partial<BrowserView> }> = [
    {
      name: "state with a page that finished loading",
      event: ev("browser.state", {
        phase: "ready",
        backend: "webkitgtk",
        current_url: "https://a.test/x",
        running: true,
        control: { mode: "ai_active" },
        tabs: [{ index: 0, url: "https://a.test/x", title: "A", active: true }, { index: 0, url: "about:blank", title: "", active: 1 }],
      }),
      want: {
        hostPhase: "ready",
        navPhase: "idle",
        backend: "webkitgtk",
        browserKind: "webkitgtk",
        currentUrl: "https://a.test/x",
        running: true,
        lastSettledUrl: "https://a.test/x",
        lastPageUrl: "https://a.test/x",
        navError: "",
        takeover: agentDriving,
        tabs: [
          { index: 0, url: "https://a.test/x", title: "A", active: true },
          { index: 1, url: "about:blank", title: "", active: false },
        ],
      },
    },
    {
      name: "state while loading keeps the settled address and reads the kind as backend",
      before: { lastSettledUrl: "https://old.test", currentUrl: "https://old.test", backend: "x" },
      event: ev("browser.state", { phase: "loading", browser_kind: "chromium", current_url: "chrome://newtab" }),
      want: {
        navPhase: "loading",
        backend: "chromium",
        browserKind: "chromium",
        currentUrl: "chrome://newtab",
        lastSettledUrl: "https://old.test",
        lastPageUrl: "",
        running: false,
        hostPhase: "loading",
        takeover: agentDriving,
      },
    },
    {
      name: "state with a failure and an empty address keeps the address",
      before: { currentUrl: "https://keep.test", hostPhase: "ready", tabs: [{ index: 0, url: "u", title: "t", active: true }] },
      event: ev("browser.state", { phase: "failed", last_error: "DNS", tabs: [] }),
      want: {
        hostPhase: "failed",
        navPhase: "failed",
        navError: "DNS",
        currentUrl: "https://keep.test",
        lastPageUrl: "https://keep.test",
        takeover: agentDriving,
        tabs: [{ index: 0, url: "u", title: "t", active: true }],
      },
    },
    {
      name: "state asking for confirmation",
      event: ev("browser.state", { control: { mode: "confirm_pending", reason: "login", note: "2FA", deadline_ms: 99 } }),
      want: {
        controlMode: "confirm_pending",
        takeover: { active: false, confirming: true, reason: "login", note: "2FA", deadlineMs: 99 },
      },
    },
    {
      name: "action with no result counts as ok",
      event: ev("browser.action", { action: "click", target: "#go", ts: 5 }),
      want: { actions: [{ action: "click", target: "#go", result: "ok", ts: 5 }] },
    },
    {
      name: "frame without data is fetched from the frame route",
      event: ev("browser.frame", { ts: 42, meta: { deviceWidth: 1280, pageScaleFactor: 0, scrollY: "x" } }),
      want: {
        frame: {
          dataUrl: "/kyn/browser-frame?v=42",
          ts: 42,
          meta: { offsetTop: 0, pageScaleFactor: 1, deviceWidth: 1280, deviceHeight: 0, scrollX: 0, scrollY: 0 },
        },
      },
    },
    {
      name: "frame without a time is stamped now",
      event: ev("browser.frame", {}),
      want: { frame: { dataUrl: "/kyn/browser-frame?v=1000", ts: 0, meta: { offsetTop: 0, pageScaleFactor: 1, deviceWidth: 0, deviceHeight: 0, scrollX: 0, scrollY: 0 } } },
    },
    {
      name: "download state falls back to the event's last word",
      event: ev("browser.download.progress", { filename: "a.zip", received_bytes: 10, total_bytes: "20", executable: "yes" }),
      want: { downloads: [{ state: "progress", filename: "a.zip", path: "", receivedBytes: 10, totalBytes: 0, executable: false }] },
    },
    { name: "pick started", event: ev("browser.pick.started"), want: { picking: true } },
    { name: "pick stopped", before: { picking: true }, event: ev("browser.pick.stopped"), want: { picking: false } },
    {
      name: "take-over started",
      event: ev("browser.takeover.started", { reason: "captcha", deadline_ms: 7 }),
      want: { takeover: { active: true, reason: "captcha", note: "", deadlineMs: 7 } },
    },
    {
      name: "take-over ended",
      before: { controlMode: "human_control", takeover: { active: true, reason: "r" } },
      event: ev("browser.takeover.ended"),
      want: { controlMode: "ai_active", takeover: { active: false } },
    },
    { name: "cursor", event: ev("browser.cursor", { cursor: "pointer" }), want: { cursor: "pointer" } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const before = { ...initialBrowserView(), ...c.before };
      const after = applyBrowserEvent(before, c.event, 1000);
      expect(after).toEqual({ ...before, ...c.want });
    });
  }

  it("leaves the view alone for unknown or malformed events", () => {
    const v = initialBrowserView();
    expect(applyBrowserEvent(v, ev("browser.unknown", { a: 1 }))).toBe(v);
    expect(applyBrowserEvent(v, null)).toBe(v);
    expect(applyBrowserEvent(v, "browser.frame")).toBe(v);
  });

  it("keeps only the newest actions, downloads and picks", () => {
    let v = initialBrowserView();
    for (let i = 0; i < ACTIONS_KEPT + 5; i++) v = applyBrowserEvent(v, ev("browser.action", { action: `a${i}` }));
    for (let i = 0; i < 55; i++) v = applyBrowserEvent(v, ev("browser.download.started", { filename: `f${i}` }));
    for (let i = 0; i < 25; i++) v = applyBrowserEvent(v, ev("browser.pick.selected", { ref: `e${i}` }));
    expect(v.actions).toHaveLength(ACTIONS_KEPT);
    expect(v.actions[0].action).toBe("a5");
    expect(v.downloads).toHaveLength(50);
    expect(v.downloads[0].filename).toBe("f5");
    expect(v.picks).toHaveLength(20);
    expect(v.picks.at(-1)?.ref).toBe("e24");
  });
});

describe("host state events", () => {
  it("apply only with a backend, and keep what they leave blank", () => {
    const v = { ...initialBrowserView(), currentUrl: "https://a.test", navPhase: "idle" };
    expect(applyHostState(v, { running: true, url: "x" })).toBe(v);
    const after = applyHostState(v, {
      backend: "webkitgtk",
      running: true,
      url: "",
      phase: "loading",
      tabs: [{ id: "t1", index: 2, url: "https://b.test", title: "B", active: true }],
    });
    expect(after).toMatchObject({
      running: true,
      backend: "webkitgtk",
      browserKind: "webkitgtk",
      currentUrl: "https://a.test",
      hostPhase: "loading",
      navPhase: "loading",
      tabs: [{ index: 2, url: "https://b.test", title: "B", active: true }],
    });
    expect(applyHostState(after, { backend: "webkitgtk", phase: "ready" }).navPhase).toBe("loading");
  });

  it("carry the reason of a failed load until the next load", () => {
    const failed = applyHostState(initialBrowserView(), { backend: "webkitgtk", phase: "failed", error: "无法连接：连接被拒绝" });
    expect(failed).toMatchObject({ navPhase: "failed", navError: "无法连接：连接被拒绝" });
    expect(applyHostState(failed, { backend: "webkitgtk", running: true }).navError).toBe("无法连接：连接被拒绝");
    expect(applyHostState(failed, { backend: "webkitgtk", phase: "loading" }).navError).toBe("");
  });

  it("carry the reason of a refused move while the page stays, apart from failed loads", () => {
    const reason = "本地文件不在工作区预览目录内，不能打开";
    const refused = applyHostState(initialBrowserView(), { backend: "webkitgtk", phase: "ready", error: reason });
    expect(refused).toMatchObject({ refusal: reason, navError: "", hostPhase: "ready" });
    expect(applyHostState(refused, { backend: "webkitgtk", running: true }).refusal).toBe(reason);
    expect(applyHostState(refused, { backend: "webkitgtk", phase: "loading" }).refusal).toBe("");
    expect(applyHostState(refused, { backend: "webkitgtk", phase: "failed", error: "x" }).refusal).toBe("");
  });
});

describe("profiles, labels and modes", () => {
  it("ignores state of another profile than the default one", () => {
    expect(eventConcernsProfile(ev("browser.state", { profile: "work" }), "default")).toBe(false);
    expect(eventConcernsProfile(ev("browser.state", { profile: "work" }), "work")).toBe(true);
    expect(eventConcernsProfile(ev("browser.state", {}), "default")).toBe(true);
    expect(eventConcernsProfile(ev("browser.action", { profile: "work" }), "default")).toBe(true);
  });

  it("labels a picked element by ref, selector or role and name", () => {
    const base = { ref: "", selector: "", role: "", name: "", text: "", url: "", ts: 0 };
    expect(pickLabel({ ...base, ref: "e12", role: "button", name: "Buy" })).toBe('e12 · button "Buy"');
    expect(pickLabel({ ...base, selector: "#q", text: "search" })).toBe('#q "search"');
    expect(pickLabel(base)).toBe("element");
  });

  it("draws natively in the desktop app or for a native engine", () => {
    expect(isNativeMode(true, { backend: "", browserKind: "" })).toBe(true);
    expect(isNativeMode(false, { backend: "WebKitGTK", browserKind: "" })).toBe(true);
    expect(isNativeMode(false, { backend: "", browserKind: " webview2 " })).toBe(true);
    expect(isNativeMode(false, { backend: "chromium", browserKind: "cdp" })).toBe(false);
  });
});
