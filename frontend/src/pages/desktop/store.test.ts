import { describe, expect, it } from "vitest";

import { checkState, createDesktopControlStore, type DesktopControlAPI } from "./store";

type Deferred = { resolve: (v: unknown) => void; reject: (e: unknown) => void; promise: Promise<unknown> };
function deferred(): Deferred {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<unknown>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { resolve, reject, promise };
}

// An API whose every call waits until the test answers it.
function scriptedAPI() {
  const calls: { name: string; reply: Deferred }[] = [];
  const make = (name: string) => () => {
    const reply = deferred();
    calls.push({ name, reply });
    return reply.promise;
  };
  const api: DesktopControlAPI = {
    status: make("status"),
    enable: make("enable"),
    enableWithCapture: make("enableWithCapture"),
    disable: make("disable"),
  };
  return { api, calls };
}

const off = (generation: number, extra: object = {}) => ({ enabled: false, ready: true, generation, ...extra });
const on = (generation: number, extra: object = {}) => ({ enabled: true, ready: true, generation, ...extra });
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("desktop control store", () => {
  it("refuses payloads that are not states", () => {
    const bad = [
      null,
      [],
      { enabled: false, ready: true },
      { enabled: false, ready: true, generation: -1 },
      { enabled: false, ready: true, generation: 1.5 },
      { enabled: true, ready: false, generation: 1 },
      { enabled: false, ready: true, generation: 1, reason: 3 },
      { enabled: false, ready: true, generation: 1, capture_allowed: "yes" },
    ];
    for (const b of bad) expect(() => checkState(b), JSON.stringify(b)).toThrow("Invalid desktop control status");
    expect(checkState(off(0)).generation).toBe(0);
  });

  it("ignores older generations and marks an invalid event uncertain", () => {
    const { api } = scriptedAPI();
    const store = createDesktopControlStore(api);
    store.receive(off(5, { reason: "desktop_host.ax_failure" }));
    store.receive(off(4));
    expect(store.state().generation).toBe(5);
    expect(store.phase()).toBe("idle");
    store.receive({ enabled: false, ready: true, generation: -2 });
    expect(store.phase()).toBe("uncertain");
    expect(store.error()).toBe("Invalid desktop control status");
  });

  it("enables with the mode's call and shows a refusal as a reason, staying idle", async () => {
    const { api, calls } = scriptedAPI();
    const store = createDesktopControlStore(api);
    store.receive(off(1));
    const done = store.enable("window-image");
    expect(store.phase()).toBe("enabling");
    expect(calls.at(-1)!.name).toBe("enableWithCapture");
    calls.at(-1)!.reply.resolve(off(2, { ready: false, reason: "desktop_host.permission_required" }));
    await done;
    expect(store.phase()).toBe("idle");
    expect(store.state().reason).toBe("desktop_host.permission_required");
    expect(store.visible()).toBe(false);
  });

  it("does not enable before a state is loaded or while enabled", async () => {
    const { api, calls } = scriptedAPI();
    const store = createDesktopControlStore(api);
    await store.enable("accessibility");
    expect(calls.length).toBe(0);
    store.receive(on(3));
    await store.enable("accessibility");
    expect(calls.length).toBe(0);
  });

  it("ignores late enabled events after a disable until the next enable", async () => {
    const { api, calls } = scriptedAPI();
    const store = createDesktopControlStore(api);
    store.receive(on(3));
    const done = store.disable();
    calls.at(-1)!.reply.resolve(off(4));
    await done;
    expect(store.phase()).toBe("idle");
    store.receive(on(9));
    expect(store.enabled()).toBe(false);
    const again = store.enable("accessibility");
    calls.at(-1)!.reply.resolve(on(10));
    await again;
    expect(store.enabled()).toBe(true);
  });

  it("a disable answered with an enabled state is a failure", async () => {
    const { api, calls } = scriptedAPI();
    const store = createDesktopControlStore(api);
    store.receive(on(3));
    const done = store.disable();
    calls.at(-1)!.reply.resolve(on(4));
    await done;
    expect(store.phase()).toBe("uncertain");
    expect(store.error()).toBe("Desktop control is still enabled");
    expect(store.canDisable()).toBe(true);
  });

  it("overlapping refreshes share one call and a reply of an older operation is dropped", async () => {
    const { api, calls } = scriptedAPI();
    const store = createDesktopControlStore(api);
    const a = store.refresh();
    const b = store.refresh();
    expect(a).toBe(b);
    expect(calls.filter((c) => c.name === "status").length).toBe(1);
    store.receive(on(1));
    const disabling = store.disable();
    calls[0].reply.resolve(on(2));
    await a;
    expect(store.state().generation).toBe(1);
    calls.at(-1)!.reply.resolve(off(3));
    await disabling;
    expect(store.phase()).toBe("idle");
  });

  it("a refresh that finds control off leaves the uncertain phase", async () => {
    const { api, calls } = scriptedAPI();
    const store = createDesktopControlStore(api);
    store.receive(on(1));
    const failing = store.disable();
    calls.at(-1)!.reply.reject(new Error("bridge gone"));
    await failing;
    expect(store.phase()).toBe("uncertain");
    expect(store.error()).toBe("bridge gone");
    const r = store.refresh();
    calls.at(-1)!.reply.resolve(off(5));
    await r;
    await flush();
    expect(store.phase()).toBe("idle");
    expect(store.error()).toBe("");
  });
});
