// The page side of the desktop shell: the document-start shim and the runtime module.
import { beforeAll, describe, expect, it, vi } from "vitest";
import shimSource from "../../../src/shell/js/page_shim.js?raw";
import topFrameSource from "../../../src/shell/js/top_frame.js?raw";

let runtime: any;
const posted: unknown[] = [];
const pagePosted: unknown[] = [];

beforeAll(async () => {
  (window as any).webkit = {
    messageHandlers: {
      external: { postMessage: (m: unknown) => pagePosted.push(m) },
      kynTopFrame: { postMessage: (m: unknown) => posted.push(m) },
    },
  };
  // jsdom cannot host the wails: origin; the scripts read only protocol and host.
  new Function("location", shimSource)({ protocol: "wails:", host: "localhost" });
  new Function("location", topFrameSource)({ protocol: "wails:", host: "localhost" });
  // A page of another origin gets nothing.
  const foreign: any = {};
  new Function("location", "window", shimSource)({ protocol: "https:", host: "example.com" }, foreign);
  expect(foreign._wails).toBeUndefined();
  // @ts-ignore plain JavaScript module without types
  runtime = await import("../../../src/shell/js/runtime.js");
});

describe("page shim", () => {
  it("runs on the app origin and announces readiness from the top frame's own channel", () => {
    expect((window as any)._wails.environment.OS).toBe("linux");
    expect(posted).toContain("ready");
    // The page's channel, open to every frame, carries no window message.
    expect(pagePosted).toEqual([]);
  });

  it("delivers events in order to every listener and survives a failing one", () => {
    const got: string[] = [];
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const offA = runtime.Events.On("e", (ev: any) => got.push("a" + ev.data));
    runtime.Events.On("e", () => {
      throw new Error("bad listener");
    });
    const offC = runtime.Events.On("e", (ev: any) => got.push("c" + ev.data));
    for (let i = 0; i < 3; i++) (window as any)._wails.dispatchEvent({ name: "e", data: i });
    offA();
    (window as any)._wails.dispatchEvent({ name: "e", data: 9 });
    (window as any)._wails.dispatchEvent({ name: "other", data: 1 });
    offC();
    expect(got).toEqual(["a0", "c0", "a1", "c1", "a2", "c2", "c9"]);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });

  it("Once unsubscribes after the first event", () => {
    const got: number[] = [];
    runtime.Events.Once("once", (ev: any) => got.push(ev.data));
    (window as any)._wails.dispatchEvent({ name: "once", data: 1 });
    (window as any)._wails.dispatchEvent({ name: "once", data: 2 });
    expect(got).toEqual([1]);
  });

  it("reports the drop target under a point", () => {
    document.body.innerHTML =
      '<div id="panel" class="browser" data-file-drop-target data-browser-dropzone="browser-panel"><span id="inner">x</span></div>';
    const inner = document.getElementById("inner")!;
    (document as any).elementFromPoint = () => inner;
    const w = (window as any)._wails;
    w.handleDragOver(5, 5);
    expect(document.getElementById("panel")!.classList.contains("file-drop-target-active")).toBe(true);
    expect(w.dropTargetDetails(5, 5)).toEqual({
      id: "panel",
      classList: ["browser"],
      attributes: { "data-file-drop-target": "", "data-browser-dropzone": "browser-panel" },
    });
    expect(document.getElementById("panel")!.classList.contains("file-drop-target-active")).toBe(false);
  });
});

describe("runtime module", () => {
  it("posts calls and unwraps answers and errors with their cause", async () => {
    const bodies: any[] = [];
    const replies = [
      { result: { ok: 1 } },
      { error: { message: "not there", cause: { ErrorCategory: "not_found", Reason: "gone" } } },
      { error: { message: "plain", cause: null } },
    ];
    (globalThis as any).fetch = vi.fn(async (url: string, init: any) => {
      expect(url).toBe("/wails/runtime");
      expect(init.method).toBe("POST");
      bodies.push(JSON.parse(init.body));
      return new Response(JSON.stringify(replies[bodies.length - 1]), { status: 200 });
    });
    await expect(runtime.Call.ByName("S.M", 1, "two")).resolves.toEqual({ ok: 1 });
    const err = await runtime.Call.ByName("S.M").catch((e: Error) => e);
    expect(err.message).toBe("not there");
    expect(err.cause).toEqual({ ErrorCategory: "not_found", Reason: "gone" });
    const plain = await runtime.Call.ByName("S.M").catch((e: Error) => e);
    expect(plain.cause).toBeUndefined();
    expect(bodies[0]).toEqual({ kind: "call", name: "S.M", args: [1, "two"] });
  });

  it("turns a refused request into an error", async () => {
    (globalThis as any).fetch = vi.fn(async () => new Response("only the application's own pages may call", { status: 403 }));
    await expect(runtime.Window.Minimise()).rejects.toThrow("only the application's own pages");
  });
});
