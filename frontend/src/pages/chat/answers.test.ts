import { describe, expect, it } from "vitest";
import { pendingPromptsOf, questionAnswerText } from "./answers";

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
});
