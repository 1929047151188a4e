// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { boundName, createDesktopClient, createOrderedSetter, ORDERED_METHODS } from "./client";
import { createPreviewClient, PREVIEW_GITHUB_SKIN, PREVIEW_SKIN_NOTICE } from "./preview";
import type { BootstrapState, Json } from "./state";

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("ordered setter", () => {
  it("keeps the later call's state when replies arrive in reverse order", async () => {
    const applied: string[] = [];
    const ordered = createOrderedSetter((s) => applied.push(s.updatedAt));
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const a = ordered(() => first.promise);
    const b = ordered(() => second.promise);
    second.resolve({ updatedAt: "second" });
    await b;
    first.resolve({ updatedAt: "first" });
    // The late reply still reaches its caller.
    expect(await a).toEqual({ updatedAt: "first" });
    expect(applied).toEqual(["second"]);
  });

  it.each([
    ["taken a nanosecond before it", "2026-12-13T17:00:01.7+08:00", false],
    ["taken in another zone, earlier", "2026-12-13T09:00:01.6Z", false],
    ["taken after it", "2026-12-13T09:00:01.700000002Z", true],
    ["taken at the same time", "2026-12-13T09:00:01.700000001Z", true],
    ["without a readable time", "soon", true],
  ])("a reply %s is applied: %s over the state an event brought meanwhile", async (_n, replyAt, want) => {
    const applied: string[] = [];
    const held = { updatedAt: "2026-12-13T09:00:01.700000001Z" } as BootstrapState;
    const ordered = createOrderedSetter((s) => applied.push(s.updatedAt), () => held);
    const reply = await ordered(async () => ({ updatedAt: replyAt }));
    expect(reply).toEqual({ updatedAt: replyAt });
    expect(applied).toEqual(want ? [replyAt] : []);
  });

  it("applies replies in issue order when they come in order", async () => {
    const applied: string[] = [];
    const ordered = createOrderedSetter((s) => applied.push(s.updatedAt));
    await ordered(async () => ({ updatedAt: "1" }));
    await ordered(async () => ({ updatedAt: "2" }));
    expect(applied).toEqual(["1", "2"]);
  });
});

describe("desktop client", () => {
  it("maps names to bound methods", () => {
    expect(ORDERED_METHODS).toHaveLength(63);
    expect(boundName("trustWorkspace")).toBe("BridgeService.TrustWorkspace");
    expect(boundName("sendChat")).toBe("BridgeService.SendChatWithReasoning");
    expect(boundName("setSandboxMode")).toBe("BridgeService.SetSandboxModeForUI");
    expect(boundName("themeSkinList")).toBe("BridgeService.ListThemeSkins");
    expect(boundName("selectSession")).toBe("BridgeService.SelectSession");
  });

  it("routes calls, sets state from ordered calls and loadBootstrap, not from plain ones", async () => {
    const set = vi.fn();
    const call = vi.fn(async (name: string) =>
      name.endsWith("Status") ? { ok: true } : { updatedAt: "2026-12-13T09:00:00Z", sessions: [] },
    );
    const c = createDesktopClient(set, () => null, call);
    await c.getStatus();
    expect(set).not.toHaveBeenCalled();
    await c.selectSession("/w", "s1");
    expect(call).toHaveBeenLastCalledWith("BridgeService.SelectSession", "/w", "s1");
    expect(set).toHaveBeenCalledTimes(1);
    const loaded = await c.loadBootstrap();
    expect(loaded!.messages).toEqual([]);
    expect(set).toHaveBeenCalledTimes(2);
    await c.checkForUpdates("manual");
    expect(call).toHaveBeenLastCalledWith("BridgeService.CheckForUpdatesManually");
    await c.previewWorkspaceFile("a.txt");
    expect(call).toHaveBeenLastCalledWith("BridgeService.PreviewWorkspaceFile", "a.txt", 0);
  });

  it("keeps the held state when a load or a reply was read before it", async () => {
    const set = vi.fn();
    const held = { updatedAt: "2026-12-13T09:00:01.200Z", revision: 9 } as BootstrapState;
    let answer: Record<string, unknown> = { updatedAt: "2026-12-13T09:00:01.900Z", revision: 8 };
    const c = createDesktopClient(set, () => held, async () => answer);
    expect((await c.loadBootstrap())?.revision).toBe(8);
    await c.cancelSession("s1");
    expect(set).not.toHaveBeenCalled();
    answer = { updatedAt: "2026-12-13T09:00:01.100Z", revision: 10 };
    await c.loadBootstrap();
    expect(set.mock.calls.map((x) => x[0].revision)).toEqual([10]);
  });

  it("clears notifications one by one and keeps the held state when none was given", async () => {
    const set = vi.fn();
    const held = { updatedAt: "held" } as BootstrapState;
    const call = vi.fn(async (_n: string, ...args: unknown[]) => ({ updatedAt: `after-${String(args[0])}` }));
    const c = createDesktopClient(set, () => held, call);
    await c.clearNotifications(["a", "b"]);
    expect(call.mock.calls.map((x) => x[1])).toEqual(["a", "b"]);
    expect(set.mock.calls.at(-1)![0].updatedAt).toBe("after-b");
    await c.clearNotifications([]);
    expect(set.mock.calls.at(-1)![0]).toBe(held);
  });
});

describe("preview client", () => {
  it("edits its demonstration state and refuses what needs the desktop", async () => {
    let latest: BootstrapState | null = null;
    const c = createPreviewClient((s) => (latest = s), () => latest);
    const s = await c.loadBootstrap();
    expect(s!.bridgeMode).toBe("demo");
    expect(s!.workspaces.length).toBe(2);
    const after = await c.createSession("/demo/notes");
    expect((after.sessions[0] as Json).workspace).toBe("/demo/notes");
    expect(after.currentSessionId).toBe(after.sessions[0].id);
    const selected = await c.selectSession("/demo/kyn-site", "demo-session-2");
    expect(selected.currentSessionId).toBe("demo-session-2");
    expect(selected.activeWorkspace).toBe("/demo/kyn-site");
    const deleted = await c.deleteSession("/demo/kyn-site", "demo-session-2");
    expect(deleted.sessions.map((x) => x.id)).not.toContain("demo-session-2");
    await expect(c.importThemeSkinFromGitHub("x", "")).rejects.toThrow(PREVIEW_GITHUB_SKIN);
    await c.themeSkinImport("x", "");
    expect(latest!.notifications[0]).toMatchObject({ title: "Settings", message: PREVIEW_SKIN_NOTICE });
    expect(latest!.notifications[0].id).toMatch(/^notice-\d+$/);
    for (let i = 0; i < 12; i++) await c.themeSkinImport("x", "");
    expect(latest!.notifications).toHaveLength(10);
  });
});
