// @vitest-environment node
import { describe, expect, it } from "vitest";
import { errorText, isCancelled, withoutRawRPCError } from "./errors";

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
    ["raw RPC error without a reason", new Error("jsonrpc error -32601: method not found: turn/resume"), "请求失败"],
    ["raw RPC error behind a step", new Error("发送停止信号失败: jsonrpc error -32000: boom"), "发送停止信号失败: 请求失败"],
    ["a reason wins over the raw text", withCause("jsonrpc error -32602: bad", { ErrorCategory: "invalid_params", Reason: "参数不对" }), "参数不对"],
  ])("%s", (_label, err, want) => {
    expect(errorText(err)).toBe(want);
  });

  it.each([
    ["请求失败：jsonrpc error -32601: method not found: turn/resume", "请求失败"],
    ["正在运行 | 请求失败：jsonrpc error -32601: method not found: turn/resume", "正在运行 | 请求失败"],
    ["失败 | 最近一步：jsonrpc error 7: x\ny", "失败 | 最近一步：请求失败"],
    ["请求失败：approval denied", "请求失败：approval denied"],
    ["the jsonrpc error text is explained below", "the jsonrpc error text is explained below"],
  ])("shows %j as %j", (text, want) => {
    expect(withoutRawRPCError(text)).toBe(want);
  });

  it("recognises cancellations", () => {
    expect(isCancelled(new Error("open dialog: Cancelled By User"))).toBe(true);
    expect(isCancelled("user pressed ok")).toBe(false);
  });
});
