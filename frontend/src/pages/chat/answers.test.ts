// @vitest-environment node
import { describe, expect, it } from "vitest";
import { endedByUser, pendingPromptsOf, questionAnswerText } from "./answers";

describe("questionAnswerText", () => {
  it.each([
    [{ q1: ["是"] }, '{"answers":{"q1":{"answers":["是"]}}}'],
    [{ q1: ["  a "], q2: ["", " "] }, '{"answers":{"q1":{"answers":["a"]}}}'],
    [{ q1: [""] }, ""],
    [{}, ""],
  ])("%j", (input, want) => {
    expect(questionAnswerText(input)).toBe(want);
  });
});

describe("pendingPromptsOf", () => {
  it("merges the message's and the root's open cards once each", () => {
    const msg = { id: "assistant-1", prompts: [{ id: "p1", status: "pending" }, { id: "p2", status: "approved" }] };
    const root = [
      { id: "p1", assistantMessageId: "assistant-1", status: "pending" },
      { id: "p3", assistantMessageId: "assistant-1" },
      { id: "p4", assistantMessageId: "assistant-2", status: "pending" },
    ];
    expect(pendingPromptsOf(msg, root).map((p) => p.id)).toEqual(["p1", "p3"]);
  });

  it("shows the open approval or question of an item as its card", () => {
    const msg = {
      id: "assistant-1",
      items: [
        { id: "call-1", kind: "tool_call", approval: { approvalId: "ap-1", kind: "approval", state: "pending", reason: "写文件" } },
        { id: "call-2", kind: "tool_call", approval: { approvalId: "ap-2", kind: "approval", state: "approved" } },
        {
          id: "call-3",
          kind: "tool_call",
          approval: { approvalId: "q-1", kind: "request_user_input", state: "pending", questions: [{ id: "q" }] },
        },
        { id: "text-1", kind: "agent_message", text: "hi" },
      ],
      prompts: [{ id: "ap-1", status: "pending", message: "from the message" }],
    };
    const cards = pendingPromptsOf(msg, []);
    expect(cards.map((p) => p.id)).toEqual(["ap-1", "q-1"]);
    expect(cards[0].message).toBe("from the message");
    expect(cards[1]).toMatchObject({ kind: "request_user_input", callId: "call-3", questions: [{ id: "q" }] });
  });
});

describe("endedByUser", () => {
  const reply = (state: string, ...ids: string[]) => ({ state, items: ids.map((id) => ({ id, kind: "status" })) });
  it.each([
    ["a stop", reply("failed", "s1", "turn-stopped"), "stopped"],
    ["a decline", reply("failed", "turn-declined"), "declined"],
    ["a failure", reply("failed", "s1"), ""],
    ["a failure after a decline", reply("failed", "turn-declined", "s2"), ""],
    ["a key on another kind of item", { state: "failed", items: [{ id: "turn-stopped", kind: "agent_message" }] }, ""],
    ["a completed reply", reply("completed", "turn-stopped"), ""],
    ["no items", { state: "failed" }, ""],
  ])("%s", (_, message, ending) => expect(endedByUser(message)).toBe(ending));
});
