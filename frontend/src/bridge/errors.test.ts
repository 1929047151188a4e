import { describe, expect, it } from "vitest";
import { errorText, isCancelled } from "./errors";

const withCause = (message: string, cause: unknown) => new Error(message, { cause });

describe("errorText", () => {
  it.each([
    ["text error", "disk full", "disk full"],
    ["plain Error", new Error("boom"), "boom"],
    ["listed category uses trimmed reason", withCause("m", { ErrorCategory: "not_found", Reason: "  gone " }), "gone"],
    ["category from data", withCause("m", { Data: { error_category: "conflict", reason: "busy" } }), "busy"],
    ["listed category falls back to data reason", withCause("m", { ErrorCategory: "unsupported", Reason: " ", Data: { reason: "later" } }), "later"],
    ["other category still shows the reason", withCause("m", { ErrorCategory: "internal", Reason: "core crashed" }), "core crashed"],
    ["data reason last", withCause("m", { ErrorCategory: "internal", Data: { reason: "r" } }), "r"],
    ["cause without reason gives message", withCause("the message", { ErrorCategory: "not_found" }), "the message"],
    ["null cause", withCause("msg", null), "msg"],
    ["other values as JSON", { code: 3 }, '{"code":3}'],
  ])("%s", (_label, err, want) => {
    expect(errorText(err)).toBe(want);
  });

  it("recognises cancellations", () => {
    expect(isCancelled(new Error("open dialog: Cancelled By User"))).toBe(true);
    expect(isCancelled("user pressed ok")).toBe(false);
  });
});
