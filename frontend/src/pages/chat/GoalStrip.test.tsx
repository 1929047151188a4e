import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Json } from "../../bridge/state";
import { formatGoalTime, GoalStrip, parseGoalBudget } from "./GoalStrip";

const tick = () => new Promise((r) => setTimeout(r, 0));
const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function mount(goal: Json | null, call = vi.fn(async (..._args: unknown[]) => ({}))) {
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <GoalStrip goal={goal} call={call} errorText={(e) => String((e as Error).message ?? e)} />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const action = (name: string) => host.querySelector(`[data-action="${name}"]`) as HTMLButtonElement | null;
  const input = (name: string) => host.querySelector(`input[name="${name}"]`) as HTMLInputElement;
  const type = (name: string, value: string) => {
    input(name).value = value;
    input(name).dispatchEvent(new Event("input", { bubbles: true }));
  };
  const submit = () => host.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  return { host, call, action, type, submit };
}

const goal = (status: string, extra: Json = {}) => ({
  sessionId: "s1",
  objective: "ship the release",
  status,
  tokensUsed: 1200,
  timeUsedSeconds: 125,
  goalId: "g1",
  ...extra,
});

describe("goal strip", () => {
  it.each([
    ["", null],
    [" 5000 ", 5000],
  ])("sets a goal with the trimmed objective and budget %j", async (budget, sent) => {
    const m = mount({ sessionId: "s1", objective: "", status: "", tokensUsed: 0, timeUsedSeconds: 0, goalId: "" });
    m.action("goal-add")!.click();
    m.type("objective", "  ship it  ");
    m.type("budget", budget);
    m.submit();
    await tick();
    expect(m.call).toHaveBeenCalledWith("setGoal", "ship it", sent);
    expect(m.host.querySelector("form")).toBeNull();
  });

  it.each([
    ["   ", "", "请填写目标"],
    ["ship it", "12k", "令牌预算须为整数"],
  ])("refuses objective %j with budget %j before calling", async (objective, budget, text) => {
    const m = mount(null);
    m.action("goal-add")!.click();
    m.type("objective", objective);
    m.type("budget", budget);
    m.submit();
    await tick();
    expect(m.call).not.toHaveBeenCalled();
    expect(m.host.querySelector('[role="alert"]')?.textContent).toBe(text);
  });

  it.each([
    ["active", "goal-pause", "pauseGoal", "goal-resume"],
    ["paused", "goal-resume", "resumeGoal", "goal-pause"],
  ])("offers the one action a %s goal allows", async (status, shown, method, hidden) => {
    const m = mount(goal(status));
    expect(m.action(hidden)).toBeNull();
    m.action(shown)!.click();
    await tick();
    expect(m.call).toHaveBeenCalledWith(method);
    m.action("goal-clear")!.click();
    await tick();
    expect(m.call).toHaveBeenLastCalledWith("clearGoal");
  });

  it("shows the objective, status and what the goal used", () => {
    const m = mount(goal("active", { tokenBudget: 5000 }));
    expect(m.host.querySelector(".goal-strip__objective-text")?.textContent).toBe("ship the release");
    expect(m.host.querySelector(".goal-strip__status")?.textContent).toBe("进行中");
    expect(m.host.querySelector(".goal-strip__usage")?.textContent).toBe("1200 / 5000 tokens · 2m 5s");
  });

  it("shows a failed call's text and keeps the form", async () => {
    const call = vi.fn(async () => {
      throw new Error("set goal: runtime core unavailable");
    });
    const m = mount(null, call);
    m.action("goal-add")!.click();
    m.type("objective", "x");
    m.submit();
    await tick();
    await tick();
    expect(m.host.querySelector('[role="alert"]')?.textContent).toBe("set goal: runtime core unavailable");
    expect(m.host.querySelector("form")).not.toBeNull();
  });
});

describe("goal helpers", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [61, "1m 1s"],
    [3720, "1h 2m"],
  ])("formats %d seconds as %s", (s, want) => expect(formatGoalTime(s)).toBe(want));

  it("reads a budget as none, a whole number or invalid", () => {
    expect(parseGoalBudget(" ")).toEqual({ ok: true, value: null });
    expect(parseGoalBudget("42")).toEqual({ ok: true, value: 42 });
    expect(parseGoalBudget("-1")).toEqual({ ok: false });
    expect(parseGoalBudget("1.5")).toEqual({ ok: false });
  });
});
