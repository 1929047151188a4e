// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeBootstrap, type BootstrapState, type Json } from "../bridge/state";
import { applyConversationDelta, finishedNotices, keepHeldMessages, keepViewedSession, mapPage, needsAttention } from "./state";

const make = (s: Record<string, unknown>) => normalizeBootstrap(s, () => {}) as BootstrapState;

describe("pages", () => {
  it.each([
    ["mcp", "settings"],
    ["plugins", "skills-apps"],
    ["versions", "chat"],
    ["automations", "automations"],
  ] as const)("%s shows %s", (p, want) => expect(mapPage(p)).toBe(want));
});

describe("conversation delta", () => {
  // The page writes fields of its own into a message and its items, so a test reads them loosely.
  const message = (s: BootstrapState, i = 0) => s.messages[i] as Json;
  const base = () =>
    make({
      messages: [
        {
          id: "m1",
          status: "waiting",
          placeholder: true,
          items: [
            { id: "t1", kind: "text", text: "Hel" },
            { id: "s1", kind: "status", status: "running" },
          ],
        },
      ],
    });

  it.each([
    [{ itemId: "t1", delta: "lo" }, "text", "Hello"],
    [{ itemId: "t1", delta: "{", deltaType: "tool_args" }, "toolArgs", "{"],
    [{ itemId: "t1", delta: "hm", deltaType: "reasoning" }, "reasoning", "hm"],
  ])("appends %j to %s", (d, field, want) => {
    const s = base();
    expect(applyConversationDelta(s, { messageId: "m1", ...d }, new Date(0))).toBe(true);
    const item = message(s).items[0];
    expect(item[field]).toBe(want);
    if (field !== "text") expect(item.text).toBe("Hel");
    expect(message(s).placeholder).toBe(false);
    expect(s.messages[0].updatedAt).toBe("1970-01-01T00:00:00.000Z");
  });

  it("ignores unknown messages and items", () => {
    const s = base();
    expect(applyConversationDelta(s, { messageId: "nope", itemId: "t1", delta: "x" })).toBe(false);
    expect(applyConversationDelta(s, { messageId: "m1", itemId: "nope", delta: "x" })).toBe(false);
    expect(s).toEqual(base());
  });

  it("replaces or appends whole items and moves the message to streaming", () => {
    const s = base();
    applyConversationDelta(s, { messageId: "m1", item: { id: "s1", kind: "status", status: "completed" } });
    expect(message(s).items[1].status).toBe("completed");
    expect(message(s).status).toBe("streaming");
    applyConversationDelta(s, { messageId: "m1", item: { id: "t2", kind: "text", text: "x" } });
    expect(s.messages[0].items).toHaveLength(3);
  });

  it("replaces an item's fields in place, so what shows it stays", () => {
    const s = base();
    const held = message(s).items[0];
    applyConversationDelta(s, { messageId: "m1", item: { id: "t1", kind: "text", status: "completed", text: "Hello" } });
    expect(message(s).items[0]).toBe(held);
    expect(held).toEqual({ id: "t1", kind: "text", status: "completed", text: "Hello" });
    applyConversationDelta(s, { messageId: "m1", item: { id: "t1", kind: "text" } });
    expect(held).toEqual({ id: "t1", kind: "text" });
  });
});

describe("a snapshot's messages against the held ones", () => {
  const msg = (text: string, extra: Record<string, unknown> = {}, status = "streaming"): Json => ({
    id: "m2",
    role: "assistant",
    state: "streaming",
    updatedAt: "2026-01-01T00:00:01Z",
    items: [{ id: "i1", kind: "agent_message", status, text }],
    ...extra,
  });
  const user: Json = { id: "m1", role: "user", content: "hi", state: "completed" };
  // What the page holds after its deltas: the text ran on, the stamps moved.
  const held = () => {
    const s = make({ messages: [structuredClone(user), msg("Hello")] });
    applyConversationDelta(s, { messageId: "m2", itemId: "i1", delta: " world" }, new Date(5000));
    return s.messages as Json[];
  };

  it("keeps the held list when the snapshot only lags behind the streamed text", () => {
    const h = held();
    expect(keepHeldMessages(h, [structuredClone(user), msg("Hello")])).toBe(h);
    expect(keepHeldMessages(h, [structuredClone(user), msg("Hello world")])).toBe(h);
    expect(keepHeldMessages(h, [structuredClone(user), msg("")])).toBe(h);
  });

  it.each([
    ["text that runs further", msg("Hello world!"), "Hello world!"],
    ["text that is not the held text's start", msg("Hallo"), "Hallo"],
    ["a finished item with less text", msg("Hello", {}, "completed"), "Hello"],
    ["another message state", msg("Hello", { state: "failed" }), "Hello world"],
    ["a new timeline entry", msg("Hello", { runtimeEvents: [{ title: "读取文件" }] }), "Hello world"],
  ])("takes the snapshot's message for %s, streamed text kept only while it streams", (_what, m, text) => {
    const h = held();
    const out = keepHeldMessages(h, [structuredClone(user), m]);
    expect(out).not.toBe(h);
    expect(out[0]).toBe(h[0]);
    expect(out[1]).not.toBe(h[1]);
    expect(out[1].items[0].text).toBe(text);
    const { items: _a, ...rest } = out[1];
    const { items: _b, ...want } = m;
    expect(rest).toEqual(want);
  });

  // The desktop sends a reply's deltas ahead of a snapshot read before they began.
  it.each([
    ["keeps", "the reply is still a placeholder", { state: "streaming", isPlaceholder: true, items: [] }, "Hello world!"],
    ["keeps", "the reply has no item list yet", { state: "streaming", isPlaceholder: true, items: undefined }, "Hello world!"],
    ["keeps", "the reply waits on the user", { state: "waiting", items: [] }, "Hello world!"],
    ["drops", "the reply has failed", { state: "failed", items: [] }, undefined],
    ["drops", "the reply has completed", { state: "completed", items: [] }, undefined],
  ])("%s a streamed item the snapshot lacks when %s", (_verb, _what, extra, text) => {
    const h = held();
    const m: Json = { ...msg(""), ...extra };
    if (m.items === undefined) delete m.items;
    const out = keepHeldMessages(h, [structuredClone(user), m]);
    expect(out[1].state).toBe(extra.state);
    const s = make({ messages: out });
    // The deltas that follow land on the kept item.
    applyConversationDelta(s, { messageId: "m2", itemId: "i1", delta: "!" });
    expect((s.messages[1] as Json).items.find((it: Json) => it.id === "i1")?.text).toBe(text);
  });

  it("keeps a streamed item after those the snapshot holds", () => {
    const s = make({ messages: [structuredClone(user), msg("Hello", {}, "completed")] });
    applyConversationDelta(s, { messageId: "m2", item: { id: "i2", kind: "agent_message", status: "running", text: "Hi" } });
    const out = keepHeldMessages(s.messages as Json[], [structuredClone(user), msg("Hello", {}, "completed")]);
    expect(out[1].items.map((it: Json) => [it.id, it.text])).toEqual([
      ["i1", "Hello"],
      ["i2", "Hi"],
    ]);
  });

  it("follows the snapshot's list when messages come, go or move", () => {
    const h = held();
    const added = keepHeldMessages(h, [structuredClone(user), msg("Hello"), { id: "m3", role: "user", content: "again" }]);
    expect(added.map((m) => m.id)).toEqual(["m1", "m2", "m3"]);
    expect(added[1]).toBe(h[1]);
    expect(keepHeldMessages(h, [msg("Hello")]).map((m) => m.id)).toEqual(["m2"]);
    const moved = keepHeldMessages(h, [msg("Hello"), structuredClone(user)]);
    expect(moved).not.toBe(h);
    expect(moved.map((m) => m.id)).toEqual(["m2", "m1"]);
    expect(keepHeldMessages([], [structuredClone(user)])).toEqual([user]);
  });
});

describe("notices and attention", () => {
  const pending = { id: "m", items: [{ id: "p", approvalKind: "approval", state: " Pending " }] };
  it("announces finished sessions and the first pending prompt", () => {
    const long = "一".repeat(31);
    const prev = make({ sessions: [{ id: "a", title: long, running: true }, { id: "b", title: "b", running: true }] });
    const next = make({ sessions: [{ id: "a", title: long, running: false }, { id: "b", title: "b", running: true }], messages: [pending] });
    expect(finishedNotices(prev, next)).toEqual([`会话「${"一".repeat(30)}…」输出完成`, "有操作等待你的审批"]);
    expect(finishedNotices(next, next)).toEqual([]);
  });

  it("marks the title only while hidden, outside full access, with a pending prompt", () => {
    const s = make({ messages: [pending], permission: { sandboxMode: "workspace-write" } });
    expect(needsAttention(s, true)).toBe(true);
    expect(needsAttention(s, false)).toBe(false);
    expect(needsAttention(make({ messages: [pending], permission: { sandboxMode: "danger-full-access" } }), true)).toBe(false);
  });

  it("keeps the viewed session only inside the active workspace", () => {
    const next = make({
      activeWorkspace: "/W/",
      currentSessionId: "cur",
      sessions: [{ id: "v", workspace: "/w" }, { id: "o", workspace: "/other" }],
    });
    expect(keepViewedSession("v", next)).toBe("v");
    expect(keepViewedSession("o", next)).toBe("cur");
    expect(keepViewedSession("gone", next)).toBe("cur");
  });
});
