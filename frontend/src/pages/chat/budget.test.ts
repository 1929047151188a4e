// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { BUDGET_FAILED, budgetAllowsSend, createBudgetWatcher, readBudget, type Budget } from "./budget";

describe("readBudget", () => {
  const cases: [string, unknown, Budget["state"], boolean][] = [
    ["fits", { model_name: "m", estimated_tokens: 10, max_input_tokens: 100 }, "ok", true],
    ["exactly at the limit", { model_name: "m", estimated_tokens: 100, max_input_tokens: 100 }, "ok", true],
    ["over the limit", { model_name: "m", estimated_tokens: 101, max_input_tokens: 100 }, "over", false],
    ["no limit stated", { model_name: "m", estimated_tokens: 1, max_input_tokens: null }, "unlimited", true],
    ["other model", { model_name: "x", estimated_tokens: 1, max_input_tokens: 100 }, "error", false],
    ["negative estimate", { model_name: "m", estimated_tokens: -1, max_input_tokens: 100 }, "error", false],
    ["fractional estimate", { model_name: "m", estimated_tokens: 1.5, max_input_tokens: 100 }, "error", false],
    ["zero limit", { model_name: "m", estimated_tokens: 0, max_input_tokens: 0 }, "error", false],
    ["limit missing", { model_name: "m", estimated_tokens: 0 }, "error", false],
    ["limit as text", { model_name: "m", estimated_tokens: 0, max_input_tokens: "100" }, "error", false],
    ["not an object", [1], "error", false],
  ];
  it.each(cases)("%s", (_name, reply, state, sendable) => {
    const b = readBudget("m", reply);
    expect(b.state).toBe(state);
    expect(budgetAllowsSend(b)).toBe(sendable);
    if (b.state === "error") expect(b.text).toBe(BUDGET_FAILED);
  });
});

describe("budget watcher", () => {
  afterEach(() => vi.useRealTimers());

  it("asks once after the text settles and ignores a slower older answer", async () => {
    vi.useFakeTimers();
    const replies: Array<(v: unknown) => void> = [];
    const ask = vi.fn(() => new Promise((r) => replies.push(r)));
    const seen: Budget[] = [];
    const w = createBudgetWatcher(ask, (b) => seen.push(b), String);
    w.update("m", "a");
    w.update("m", "ab");
    await vi.advanceTimersByTimeAsync(149);
    expect(ask).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask).toHaveBeenLastCalledWith("m", "ab");
    w.update("m", "abc");
    await vi.advanceTimersByTimeAsync(150);
    expect(ask).toHaveBeenCalledTimes(2);
    replies[1]({ model_name: "m", estimated_tokens: 500, max_input_tokens: 100 });
    replies[0]({ model_name: "m", estimated_tokens: 1, max_input_tokens: 100 });
    await vi.runAllTimersAsync();
    expect(seen.at(-1)).toEqual({ state: "over", estimated: 500, limit: 100 });
  });

  it("shows the bridge's error text and blocks sending", async () => {
    vi.useFakeTimers();
    const seen: Budget[] = [];
    const w = createBudgetWatcher(() => Promise.reject(new Error("runtime core unavailable")), (b) => seen.push(b), (e) => (e as Error).message);
    w.update("m", "");
    await vi.runAllTimersAsync();
    expect(seen.at(-1)).toEqual({ state: "error", text: "runtime core unavailable" });
    expect(budgetAllowsSend(seen.at(-1)!)).toBe(false);
  });
});
