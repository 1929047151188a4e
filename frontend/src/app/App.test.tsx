import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type RuntimeModule, setRuntimeLoader } from "../bridge/runtime";
import { App } from "./App";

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

  it("opens the stored page, mapped", async () => {
    localStorage.setItem("kyn:last-active-page", "mcp");
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(() => <App />, root);
    await eventually(() => expect(root.querySelector("[data-page]")?.getAttribute("data-page")).toBe("settings"));
    dispose();
  });
});
