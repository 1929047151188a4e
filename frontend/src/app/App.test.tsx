import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type RuntimeModule, setRuntimeLoader } from "../bridge/runtime";
import { App } from "./App";
import { clockText } from "./state";

type Listener = (ev: { name: string; data: unknown }) => void;

function fakeRuntime(state: Record<string, unknown>) {
  const listeners = new Map<string, Set<Listener>>();
  const calls: string[] = [];
  const rt = {
    Call: {
      ByName: vi.fn(async (name: string) => {
        calls.push(name);
        if (name.endsWith(".LoadBootstrap")) return structuredClone(state);
        return null;
      }),
    },
    Events: {
      On: (name: string, fn: Listener) => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name)!.add(fn);
        return () => listeners.get(name)!.delete(fn);
      },
    },
    Window: {
      IsMaximised: async () => false,
      IsFullscreen: async () => false,
      Close: async () => {},
      Minimise: async () => {},
      ToggleMaximise: async () => {},
      Hide: async () => {},
      ToggleFullscreen: async () => {},
    },
  };
  const emit = (name: string, data: unknown) => listeners.get(name)?.forEach((fn) => fn({ name, data }));
  return { rt: rt as unknown as RuntimeModule, emit, calls };
}

// Loading goes through the runtime loader and lazy pages: wait for what the user would
// see, not for a time a loaded machine may overrun. The limit only bounds a failing test.
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 20_000, interval: 5 });
// For checks that an update was ignored: a short pause, then the next update is awaited.
const settle = () => new Promise((r) => setTimeout(r, 20));

afterEach(() => {
  setRuntimeLoader(null);
  delete (window as any)._wails;
  document.body.innerHTML = "";
  localStorage.clear();
});

const base = {
  updatedAt: "2026-12-13T09:00:01.500Z",
  bridgeMode: "rust-stdio",
  activeWorkspace: "/w",
  currentSessionId: "s1",
  workspaces: [{ id: "/w", path: "/w", name: "demo-ws" }],
  sessions: [{ id: "s1", workspace: "/w", title: "第一个会话" }],
  messages: [{ id: "m1", status: "streaming", items: [{ id: "i1", kind: "text", text: "he" }] }],
};

describe("root", () => {
  it("says so without a desktop runtime", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(() => <App />, root);
    await eventually(() =>
      expect(root.querySelector("[role=alert]")?.textContent).toBe("桌面运行环境未连接，请从 KYN Agent 桌面应用打开工作台。"),
    );
    // The user closes it; nothing else would.
    (root.querySelector(".banner__close") as HTMLButtonElement).click();
    expect(root.querySelector(".banner--danger")).toBeNull();
    dispose();
  });

  it("loads the state, ignores older shell updates and takes newer ones", async () => {
    (window as any)._wails = { invoke: () => {} };
    const { rt, emit, calls } = fakeRuntime(base);
    setRuntimeLoader(async () => rt);
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(() => <App />, root);
    await eventually(() => expect(root.textContent).toContain("第一个会话"));
    expect(calls).toContain("kyn/internal/app.BridgeService.LoadBootstrap");
    expect(root.textContent).toContain("demo-ws");

    emit("kyn:bridge:shell-updated", { ...base, updatedAt: "2026-12-13T09:00:00.900Z", sessions: [{ id: "s1", workspace: "/w", title: "旧的" }] });
    await settle();
    expect(root.textContent).toContain("第一个会话");
    expect(root.textContent).not.toContain("旧的");

    emit("kyn:bridge:shell-updated", { ...base, updatedAt: "2026-12-13T09:00:01.100Z", sessions: [{ id: "s1", workspace: "/w", title: "同一秒" }] });
    await eventually(() => expect(root.textContent).toContain("同一秒"));
    dispose();
  });

  // A stop answers at once and its shell update follows; a load that began before the
  // stop may finish later in the same second. Only the order of the reads counts.
  it("keeps the newer state when an update read before it arrives in the same second", async () => {
    (window as any)._wails = { invoke: () => {} };
    const { rt, emit } = fakeRuntime({ ...base, revision: 4 });
    setRuntimeLoader(async () => rt);
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(() => <App />, root);
    await eventually(() => expect(root.textContent).toContain("第一个会话"));
    const stopped = { ...base, sessions: [{ id: "s1", workspace: "/w", title: "已停止" }] };
    emit("kyn:bridge:shell-updated", { ...stopped, updatedAt: "2026-12-13T09:00:01.600Z", revision: 6 });
    await eventually(() => expect(root.textContent).toContain("已停止"));

    emit("kyn:bridge:shell-updated", { ...base, updatedAt: "2026-12-13T09:00:01.900Z", revision: 5 });
    await settle();
    expect(root.textContent).toContain("已停止");
    expect(root.textContent).not.toContain("第一个会话");
    dispose();
  });

  it("opens the stored page, mapped", async () => {
    localStorage.setItem("kyn:last-active-page", "mcp");
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(() => <App />, root);
    await eventually(() => expect(root.querySelector("[data-page]")?.getAttribute("data-page")).toBe("settings"));
    dispose();
  });

  // The files layout collapses the sidebar to a 40 px rail: a label there that holds
  // more than one character wraps a character per line. Names live in tooltips.
  it("keeps every label of the collapsed sidebar to one character", async () => {
    localStorage.setItem("kyn:sidebar-collapsed", "true");
    (window as any)._wails = { invoke: () => {} };
    const long = { ...base, sessions: [{ id: "s1", workspace: "/w", title: "第一个会话" }, { id: "s2", workspace: "/w", title: "Release notes" }] };
    const { rt } = fakeRuntime(long);
    setRuntimeLoader(async () => rt);
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(() => <App />, root);
    const rail = () => root.querySelector(".sidebar-panel--collapsed")!;
    await eventually(() => expect(rail().querySelectorAll("[data-session-id]")).toHaveLength(2));
    const texts: string[] = [];
    const walk = document.createTreeWalker(rail(), NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) if (n.textContent!.trim()) texts.push(n.textContent!.trim());
    expect(texts.length).toBeGreaterThan(0);
    for (const t of texts) expect([...t], t).toHaveLength(1);
    expect(rail().querySelector("select, h2")).toBeNull();
    for (const b of rail().querySelectorAll("button")) expect(b.getAttribute("aria-label")?.length, b.outerHTML).toBeGreaterThan(0);
    expect(rail().querySelector('[data-session-id="s2"] button')?.getAttribute("data-tip")).toBe("Release notes");
    dispose();
  });

  it("writes the last sync time in the page's language", async () => {
    localStorage.setItem("kyn:last-active-page", "automations");
    (window as any)._wails = { invoke: () => {} };
    const { rt, emit } = fakeRuntime(base);
    setRuntimeLoader(async () => rt);
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(() => <App />, root);
    await eventually(() => expect(root.textContent).toContain("第一个会话"));
    emit("kyn:bridge:shell-updated", { ...base, updatedAt: "2026-12-13T09:00:02Z" });
    await eventually(() => expect(root.querySelector("time")).not.toBeNull());
    expect(root.querySelector("time")!.textContent).toMatch(/^\d{2}:\d{2}:\d{2}$/);
    dispose();
  });
});

describe("shell updates while a reply streams", () => {
  const reply = (text: string, state = "streaming") => ({
    ...base,
    messages: [{ id: "m1", role: "assistant", state, items: [{ id: "i1", kind: "agent_message", status: state, text }] }],
  });

  it("keeps the streamed text and its rendering when the snapshot lags, and takes one that differs", async () => {
    (window as any)._wails = { invoke: () => {} };
    const { rt, emit } = fakeRuntime(reply("Hello"));
    setRuntimeLoader(async () => rt);
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(() => <App />, root);
    const text = () => root.querySelector('[data-item-id="i1"] .markdown')?.textContent;
    await eventually(() => expect(text()).toBe("Hello"));
    emit("kyn:bridge:conversation-delta", { messageId: "m1", itemId: "i1", delta: " world" });
    await eventually(() => expect(text()).toBe("Hello world"));
    const para = root.querySelector('[data-item-id="i1"] .markdown p');

    // Sent after the deltas, taken before the last of them.
    emit("kyn:bridge:shell-updated", { ...reply("Hello"), updatedAt: "2026-12-13T09:00:02Z" });
    await settle();
    expect(text()).toBe("Hello world");
    expect(root.querySelector('[data-item-id="i1"] .markdown p')).toBe(para);
    emit("kyn:bridge:conversation-delta", { messageId: "m1", itemId: "i1", delta: " again" });
    await eventually(() => expect(text()).toBe("Hello world again"));
    // The finished item comes whole; the rendered reply stays and takes only the change.
    const md = root.querySelector('[data-item-id="i1"] .markdown');
    emit("kyn:bridge:conversation-delta", {
      messageId: "m1",
      item: { id: "i1", kind: "agent_message", status: "completed", text: "Hello world again." },
    });
    await eventually(() => expect(text()).toBe("Hello world again."));
    expect(root.querySelector('[data-item-id="i1"] .markdown')).toBe(md);

    emit("kyn:bridge:shell-updated", { ...reply("Hello world, done.", "completed"), updatedAt: "2026-12-13T09:00:03Z" });
    await eventually(() => expect(text()).toBe("Hello world, done."));
    expect(root.querySelector('[data-message-id="m1"]')?.getAttribute("data-state")).toBe("completed");
    dispose();
  });
});

describe("clock text", () => {
  it.each([
    [new Date(2026, 0, 2, 12, 55, 48), "zh", "12:55:48"],
    [new Date(2026, 0, 2, 0, 5, 9), "zh", "00:05:09"],
    [new Date(2026, 0, 2, 23, 0, 0), "zh", "23:00:00"],
    [new Date(2026, 0, 2, 12, 55, 48), "en", "12:55:48 PM"],
    [new Date(2026, 0, 2, 0, 5, 9), "en", "12:05:09 AM"],
    [new Date(2026, 0, 2, 9, 30, 0), "en", "9:30:00 AM"],
    [new Date(2026, 0, 2, 23, 0, 0), "en", "11:00:00 PM"],
  ] as const)("%s in %s reads %s", (d, language, want) => {
    expect(clockText(d, language)).toBe(want);
  });

  it("reads as the engine's own locale formatting at every hour", () => {
    for (let hour = 0; hour < 24; hour++) {
      const d = new Date(2026, 0, 2, hour, 7, 3);
      // Node's ICU puts a narrow no-break space before AM/PM; WebKit writes a plain one.
      const intl = (locale: string, options: Intl.DateTimeFormatOptions) =>
        d.toLocaleTimeString(locale, options).replace(/\s/g, " ");
      expect(clockText(d, "en")).toBe(intl("en-US", { hour: "numeric", minute: "2-digit", second: "2-digit", hour12: true }));
      expect(clockText(d, "zh")).toBe(intl("zh-CN", { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" }));
    }
  });
});
