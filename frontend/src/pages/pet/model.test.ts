import { describe, expect, it, vi } from "vitest";
import { normalizeBootstrap, type BootstrapState, type Json } from "../../bridge/state";
import { createPresentationSender } from "./desktop";
import {
  addToCatalogue,
  checkImages,
  choosePetSnapshot,
  clampPosition,
  IDLE_SNAPSHOT,
  parsePetPackage,
  PetError,
  readCatalogue,
  readPreferences,
  removeFromCatalogue,
  sessionPetState,
  takeNewer,
  writeCatalogue,
  bubblePlace,
  panelPlace,
  inlineGaze,
  type PetPresentation,
} from "./model";

const assistant = (id: string, status: string, items: Json[] = []) => ({ id, role: "assistant", status, items });
// A reply as the back end leaves it: state "failed", its last status line keyed by what ended it.
const ended = (statusId: string) => ({ id: "m", role: "assistant", state: "failed", items: [{ kind: "status", id: statusId }] });
const tool = (status: string, approval?: Json) => ({ kind: "tool_call", status, ...(approval ? { approval } : {}) });

describe("a session's pet state", () => {
  it.each([
    ["pending prompt on the session", { id: "s", pendingPrompts: 1 }, [assistant("m", "completed")], "waiting_user"],
    ["message waits", { id: "s" }, [assistant("m", "waiting")], "waiting_user"],
    ["pending approval on an item", { id: "s", running: true }, [assistant("m", "streaming", [tool("waiting", { state: "pending" })])], "waiting_user"],
    ["running tool", { id: "s", running: true }, [assistant("m", "streaming", [tool("running")])], "running_tools"],
    ["streaming tool", { id: "s" }, [assistant("m", "streaming", [tool("streaming")])], "running_tools"],
    ["approved, no result yet", { id: "s", running: true }, [assistant("m", "streaming", [tool("waiting", { kind: "approval", state: "approved" })])], "running_tools"],
    ["finished tool while streaming", { id: "s" }, [assistant("m", "streaming", [tool("completed")])], "thinking"],
    ["running without messages", { id: "s", running: true }, null, "thinking"],
    ["failed", { id: "s" }, [assistant("m", "failed")], "error"],
    ["error", { id: "s" }, [assistant("m", "error")], "error"],
    ["completed", { id: "s" }, [assistant("m", "completed")], "success"],
    ["stopped by the user", { id: "s" }, [ended("turn-stopped")], "idle"],
    ["approval declined", { id: "s" }, [ended("turn-declined")], "idle"],
    ["failed after a status line", { id: "s" }, [ended("status-1")], "error"],
    ["not loaded", { id: "s" }, null, "idle"],
  ])("%s", (_what, session, messages, want) => {
    expect(sessionPetState(session, messages as Json[] | null)).toBe(want);
  });

  it("counts an open prompt of the root state for its session only", () => {
    const prompts = [{ id: "p", sessionId: "other", status: "pending" }];
    expect(sessionPetState({ id: "s" }, null, prompts)).toBe("idle");
    expect(sessionPetState({ id: "other" }, null, prompts)).toBe("waiting_user");
  });
});

function state(sessions: Json[], current = "", messages: Json[] = []): BootstrapState {
  return normalizeBootstrap({ sessions, currentSessionId: current, messages, prompts: [] })!;
}

describe("the pet's snapshot", () => {
  const busy = { id: "busy", title: "Busy", running: true };
  const waiting = { id: "wait", title: "Wait", pendingPrompts: 1 };
  const idle = { id: "idle", title: "Idle" };

  it("keeps a busy focused session over a waiting one", () => {
    expect(choosePetSnapshot(state([waiting, busy]), "busy", IDLE_SNAPSHOT).sessionId).toBe("busy");
  });
  it("lets an idle focused session yield to any waiting session", () => {
    expect(choosePetSnapshot(state([idle, busy, waiting]), "idle", IDLE_SNAPSHOT)).toMatchObject({
      sessionId: "wait",
      state: "waiting_user",
      sessionTitle: "Wait",
    });
  });
  it("stays with the session it followed while that one is busy", () => {
    const other = { id: "b2", running: true };
    const prev = { ...IDLE_SNAPSHOT, sessionId: "b2", state: "thinking" as const };
    expect(choosePetSnapshot(state([busy, other]), "idle", prev).sessionId).toBe("b2");
  });
  it("falls back to the focused session, then to idle; archived sessions are ignored", () => {
    expect(choosePetSnapshot(state([idle]), "idle", IDLE_SNAPSHOT).sessionId).toBe("idle");
    expect(choosePetSnapshot(state([{ ...busy, archived: true }]), "", IDLE_SNAPSHOT)).toEqual(IDLE_SNAPSHOT);
  });
  it("keys the turn by the last assistant message of the loaded session", () => {
    const s = state([{ id: "s1", running: true }], "s1", [assistant("m1", "completed"), assistant("m2", "streaming")]);
    expect(choosePetSnapshot(s, "s1", IDLE_SNAPSHOT).turnKey).toBe("s1:m2");
    expect(choosePetSnapshot(state([busy]), "busy", IDLE_SNAPSHOT).turnKey).toBe("busy");
  });
});

describe("preferences", () => {
  it("defaults and clamps into the window", () => {
    expect(readPreferences(null, 1280, 820)).toEqual({
      enabled: true,
      skinId: "kyn.cat",
      visible: true,
      quiet: false,
      position: { x: 1168, y: 550 },
    });
    expect(readPreferences("{broken", 1280, 820).skinId).toBe("kyn.cat");
    const kept = readPreferences('{"enabled":false,"skinId":"x.y.z","visible":false,"quiet":true,"position":{"x":-5,"y":9000}}', 1280, 820);
    expect(kept).toEqual({ enabled: false, skinId: "x.y.z", visible: false, quiet: true, position: { x: 8, y: 732 } });
  });
  it.each([
    [{ x: 0, y: 0 }, 1280, 820, { x: 8, y: 40 }],
    [{ x: 5000, y: 5000 }, 1280, 820, { x: 1192, y: 732 }],
    [{ x: 50, y: 50 }, 60, 60, { x: 8, y: 40 }],
  ])("clamps %j in %i×%i", (p, w, h, want) => expect(clampPosition(p, w, h)).toEqual(want));
});

describe("inline placement and gaze", () => {
  it("puts the bubble and the panel above the pet when there is room, else below", () => {
    expect(bubblePlace(600, 400, 1280)).toEqual({ left: 450, top: 352 });
    expect(bubblePlace(600, 60, 1280)).toEqual({ left: 450, top: 132 });
    expect(panelPlace(1200, 400, 1280)).toEqual({ left: 952, top: 272 });
    expect(panelPlace(100, 100, 1280)).toEqual({ left: 8, top: 172 });
  });
  it("saturates at 240 pixels", () => {
    expect(inlineGaze({ x: 320, y: 132 }, { x: 40, y: 100 })).toEqual({ x: 1, y: 0 });
    expect(inlineGaze({ x: -1000, y: 72 }, { x: 40, y: 100 })).toEqual({ x: -1, y: -0.25 });
  });
});

const PNG = "data:image/png;base64,iVBORw0KGgo=";
function pkg(over: Json = {}, images: Json = {}): string {
  const all: Json = {};
  for (const s of ["idle", "thinking", "running_tools", "waiting_user", "success", "error", "petting"]) all[s] = PNG;
  return JSON.stringify({ schemaVersion: 1, id: "ada.fox", name: " Fox ", version: "1.2.3", images: { ...all, ...images }, ...over });
}
const refusal = (fn: () => unknown) => {
  try {
    fn();
  } catch (e) {
    return e instanceof PetError ? [e.message, e.args] : ["not a refusal", e];
  }
  return ["accepted"];
};

describe("pet packages", () => {
  it("accepts a complete package and trims its name", () => {
    expect(parsePetPackage(pkg({ author: "Ada" }))).toMatchObject({ id: "ada.fox", name: "Fox", renderer: "images", author: "Ada" });
  });
  it.each([
    ["an id in the built-in namespace", pkg({ id: "kyn.fox" }), "无效的宠物包信息"],
    ["a short id", pkg({ id: "ab" }), "无效的宠物包信息"],
    ["an upper-case id", pkg({ id: "Ada.fox" }), "无效的宠物包信息"],
    ["a blank name", pkg({ name: "   " }), "无效的宠物包信息"],
    ["a two-part version", pkg({ version: "1.2" }), "无效的宠物包信息"],
    ["another schema", pkg({ schemaVersion: 2 }), "无效的宠物包信息"],
    ["a long author", pkg({ author: "a".repeat(65) }), "无效的宠物包信息"],
    ["no JSON", "{", "无效的宠物包信息"],
  ])("refuses %s", (_what, text, want) => expect(refusal(() => parsePetPackage(text))[0]).toBe(want));
  it("names the state whose picture is missing or not an image", () => {
    expect(refusal(() => parsePetPackage(pkg({}, { petting: undefined })))).toEqual(["缺少有效图片: {state}", { state: "petting" }]);
    expect(refusal(() => parsePetPackage(pkg({}, { idle: "data:image/svg+xml;base64,AAAA" })))).toEqual([
      "缺少有效图片: {state}",
      { state: "idle" },
    ]);
  });
  it("refuses more than 1 MiB of UTF-8", () => {
    // 350000 three-byte characters: fewer than a million characters, more than 1 MiB.
    expect(refusal(() => parsePetPackage(pkg({ author: "汉".repeat(350000) })))[0]).toBe("宠物包不能超过 1 MiB");
  });
  it("checks each distinct picture's size once", async () => {
    const skin = parsePetPackage(pkg({}, { petting: "data:image/png;base64,AAAA" }));
    const sizeOf = vi.fn(async (url: string) => (url === PNG ? { width: 64, height: 64 } : { width: 2049, height: 10 }));
    await expect(checkImages(skin, sizeOf)).rejects.toThrow("图片尺寸不能超过 2048px");
    expect(sizeOf).toHaveBeenCalledTimes(2);
    await expect(checkImages(parsePetPackage(pkg()), async () => ({ width: 2048, height: 2048 }))).resolves.toBeUndefined();
    await expect(checkImages(parsePetPackage(pkg()), async () => Promise.reject(new Error("decode")))).rejects.toThrow("缺少有效图片");
  });
});

describe("the appearance catalogue", () => {
  const fox = parsePetPackage(pkg());
  it("refuses a second import of one id until the first is removed", () => {
    const one = addToCatalogue([], fox);
    expect(refusal(() => addToCatalogue(one, fox))[0]).toBe("宠物已存在，请先删除旧版本");
    expect(addToCatalogue(removeFromCatalogue(one, "ada.fox"), fox)).toHaveLength(1);
    expect(refusal(() => removeFromCatalogue(one, "kyn.cat"))[0]).toBe("内置宠物不能删除");
  });
  it.each([
    ["not an array", '{"id":"a"}', "宠物目录已损坏"],
    ["repeated ids", '[{"id":"abc"},{"id":"abc"}]', "宠物 ID 重复"],
    ["too large", "[" + " ".repeat(3145728) + "]", "宠物目录过大"],
  ])("reading refuses a catalogue %s", (_w, text, want) => expect(refusal(() => readCatalogue(text))[0]).toBe(want));
  it("writing refuses a catalogue over the limit", () => {
    const big = { ...fox, name: "x".repeat(3145728) };
    expect(refusal(() => writeCatalogue([big]))[0]).toBe("宠物目录已满，请先删除外观");
    expect(readCatalogue(writeCatalogue([fox]))[0].id).toBe("ada.fox");
  });
});

describe("states from the service", () => {
  it("keeps the held state when an older one arrives", () => {
    const held = { revision: 5 };
    expect(takeNewer(held, { revision: 4 })).toBe(held);
    expect(takeNewer(held, { revision: 5 })).toEqual({ revision: 5 });
    expect(takeNewer(null, { revision: 1 })).toEqual({ revision: 1 });
    expect(takeNewer(held, null)).toBe(held);
  });
});

describe("the presentation sender", () => {
  const present = (bubble: string) => ({ bubble }) as unknown as PetPresentation;
  it("sends identical presentations once and the newest waiting one next", async () => {
    const sent: string[] = [];
    let release: (() => void) | null = null;
    const call = vi.fn(async (_m: string, p: any) => {
      sent.push(p.bubble);
      if (p.bubble === "a") await new Promise<void>((r) => (release = r));
      return { revision: sent.length };
    });
    const states: unknown[] = [];
    const send = createPresentationSender(call, (s) => states.push(s), () => {});
    send(present("a"));
    send(present("b"));
    send(present("c"));
    send(present("c"));
    expect(sent).toEqual(["a"]);
    release!();
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(["a", "c"]);
    send(present("c"));
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(["a", "c"]);
    expect(states).toHaveLength(2);
  });
});
