import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CALL_TIMEOUT_MS,
  CALL_TIMEOUT_TEXT,
  callByName,
  hasDesktopRuntime,
  hasWebRuntime,
  qualifyName,
  type RuntimeModule,
  setRuntimeLoader,
  subscribe,
} from "./runtime";

function fakeRuntime(byName: (name: string, ...args: unknown[]) => Promise<unknown>): RuntimeModule {
  const listeners = new Map<string, Set<(ev: { name: string; data: unknown }) => void>>();
  const rt = {
    Call: { ByName: vi.fn(byName) },
    Events: {
      On: vi.fn((name: string, fn: (ev: { name: string; data: unknown }) => void) => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name)!.add(fn);
        return () => listeners.get(name)!.delete(fn);
      }),
    },
    Window: {} as RuntimeModule["Window"],
    emit: (name: string, data: unknown) => listeners.get(name)?.forEach((fn) => fn({ name, data })),
  };
  return rt as unknown as RuntimeModule;
}

afterEach(() => {
  setRuntimeLoader(null);
  vi.useRealTimers();
});

describe("runtime detection", () => {
  const fn = () => {};
  it.each([
    [{}, false],
    [{ chrome: { webview: { postMessage: fn } } }, true],
    [{ webkit: { messageHandlers: { external: { postMessage: fn } } } }, true],
    [{ webkit: { messageHandlers: {} } }, false],
    [{ _wails: { invoke: fn } }, true],
    [{ _wails: { environment: { OS: "linux" } } }, true],
    [{ _wails: { environment: { OS: "" } } }, false],
  ])("%j -> %s", (w, want) => {
    expect(hasDesktopRuntime(w as any)).toBe(want);
  });
  it("web runtime only on the exact flag", () => {
    expect(hasWebRuntime({ __KYN_WEB_RUNTIME__: true } as any)).toBe(true);
    expect(hasWebRuntime({ __KYN_WEB_RUNTIME__: "true" } as any)).toBe(false);
  });
});

describe("call by name", () => {
  it.each([
    ["BridgeService.LoadBootstrap", "kyn/internal/app.BridgeService.LoadBootstrap"],
    ["DesktopPetService.State", "DesktopPetService.State"],
    ["kyn/internal/app.BridgeService.X", "kyn/internal/app.BridgeService.X"],
    ["Plain", "Plain"],
  ])("qualifies %s", (name, want) => expect(qualifyName(name)).toBe(want));

  it("passes the arguments and the answer through", async () => {
    const rt = fakeRuntime(async (_n, ...args) => ({ echoed: args }));
    setRuntimeLoader(async () => rt);
    await expect(callByName("BridgeService.Echo", "a", 2)).resolves.toEqual({ echoed: ["a", 2] });
    expect(rt.Call.ByName).toHaveBeenCalledWith("kyn/internal/app.BridgeService.Echo", "a", 2);
  });

  it("gives up after the time limit, except for calls that wait on the user", async () => {
    vi.useFakeTimers();
    const never = () => new Promise<unknown>(() => {});
    setRuntimeLoader(async () => fakeRuntime(never));
    const limited = callByName("BridgeService.Slow");
    const exempt = callByName("BridgeService.RecordingChooseDirectory");
    let exemptSettled = false;
    exempt.finally(() => (exemptSettled = true));
    const check = expect(limited).rejects.toThrow(CALL_TIMEOUT_TEXT);
    await vi.advanceTimersByTimeAsync(CALL_TIMEOUT_MS + 1);
    await check;
    await vi.advanceTimersByTimeAsync(10 * CALL_TIMEOUT_MS);
    expect(exemptSettled).toBe(false);
  });

  // The user browsed for 35 seconds and then picked: the answer still arrives.
  it.each(["OpenWorkspaceDialog", "OpenAttachmentDialog", "SaveZipFileDialog", "ExportDiagnosticsBundle", "ChooseLogDirectory"])(
    "waits for the user's answer to %s",
    async (method) => {
      vi.useFakeTimers();
      const picked = { paths: ["/home/u/picked.txt"], cancelled: false };
      setRuntimeLoader(async () => fakeRuntime(() => new Promise((resolve) => setTimeout(() => resolve(picked), 35_000))));
      const answer = callByName(`BridgeService.${method}`);
      await vi.advanceTimersByTimeAsync(35_001);
      await expect(answer).resolves.toEqual(picked);
    },
  );

  it("loads the runtime once and retries after a failed load", async () => {
    let loads = 0;
    setRuntimeLoader(async () => {
      loads++;
      if (loads === 1) throw new Error("no module");
      return fakeRuntime(async () => 1);
    });
    await expect(callByName("A.B")).rejects.toThrow("no module");
    await callByName("A.B");
    await callByName("A.C");
    expect(loads).toBe(2);
  });
});

describe("subscribe", () => {
  const desktop = { _wails: { environment: { OS: "linux" } } } as any;
  beforeEach(() => setRuntimeLoader(null));

  it("delivers event data until unsubscribed", async () => {
    const rt = fakeRuntime(async () => null) as RuntimeModule & { emit: (n: string, d: unknown) => void };
    setRuntimeLoader(async () => rt);
    const got: unknown[] = [];
    const off = subscribe("kyn:bridge:heartbeat", (ev) => got.push(ev.data), desktop);
    await Promise.resolve();
    await Promise.resolve();
    rt.emit("kyn:bridge:heartbeat", 1);
    off();
    rt.emit("kyn:bridge:heartbeat", 2);
    expect(got).toEqual([1]);
  });

  it("hands each listener the record its event declares", async () => {
    const rt = fakeRuntime(async () => null) as RuntimeModule & { emit: (n: string, d: unknown) => void };
    setRuntimeLoader(async () => rt);
    const sessions: string[] = [];
    const off = subscribe(
      "kyn:bridge:terminal-output",
      (ev) => {
        const session: string = ev.data.sessionId;
        sessions.push(session);
        // @ts-expect-error the terminal's output carries no paths
        void ev.data.paths;
      },
      desktop,
    );
    await Promise.resolve();
    await Promise.resolve();
    rt.emit("kyn:bridge:terminal-output", { sessionId: "t1", data: "ls" });
    off();
    expect(sessions).toEqual(["t1"]);
  });

  it("is a no-op without a desktop runtime", () => {
    const loader = vi.fn();
    setRuntimeLoader(loader);
    const off = subscribe("kyn:bridge:heartbeat", () => {}, {} as any);
    off();
    expect(loader).not.toHaveBeenCalled();
  });
});
