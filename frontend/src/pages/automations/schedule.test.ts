import { describe, expect, it } from "vitest";
import { install, type Language } from "../../i18n/translate";
import { cronErrorText, dotState, headerCount, readableSchedule, runDetailText, runStatus } from "./schedule";

// The page's language as a page translator sets it.
const setLanguage = (language: Language) => install(document.createElement("div"), language).stop();

describe("readable schedule", () => {
  it.each([
    ["", "手动"],
    ["   ", "手动"],
    ["0 18 * * 1-5", "工作日 18:00"],
    ["0 9 * * 1", "每周一 09:00"],
    ["0 9 * * 0", "每周日 09:00"],
    ["0 9 * * 7", "每周日 09:00"],
    ["0 * * * *", "每小时整点"],
    ["15 8 * * *", "每天 08:15"],
    ["0 9 * * *", "每天 09:00"],
    ["  0   9 * * *  ", "每天 09:00"],
    ["*/30 * * * *", "*/30 * * * *"],
    ["0 9 1 * *", "0 9 1 * *"],
    ["0 9 * * 1,3", "0 9 * * 1,3"],
    ["0 9 * *", "0 9 * *"],
    ["@daily", "@daily"],
  ])("%j reads %j", (expr, want) => {
    expect(readableSchedule(expr)).toBe(want);
  });
});

describe("page rules", () => {
  it("counts switched-on templates, presets included, and the run cards", () => {
    expect(headerCount([{ enabled: false }], [{}])).toBe("暂无启用模板");
    expect(headerCount([{ enabled: true, preset: true }, { enabled: true }, { enabled: false }], [{}, {}, {}])).toBe(
      "已启用 2 个模板 · 3 条记录",
    );
  });
  it("marks manual, active and paused templates", () => {
    expect(dotState({ schedule: " ", enabled: true })).toBe("manual");
    expect(dotState({ schedule: "0 9 * * *", enabled: true })).toBe("active");
    expect(dotState({ schedule: "0 9 * * *", enabled: false })).toBe("paused");
  });
});

describe("schedule problems", () => {
  it.each([
    ["end of range (61) above maximum (59): 61", "范围终点 61 大于最大值 59：61", "Range end 61 is above the maximum 59: 61"],
    ["expected exactly 5 fields, found 3: * * *", "需要 5 个字段，实际 3 个：* * *", "5 fields expected, found 3: * * *"],
    ['unknown unit "q" in duration "5q"', "时长「5q」的单位「q」无法识别", 'Unknown unit "q" in the duration "5q"'],
    ["provided bad location Mars/Base: unknown time zone Mars/Base", "未知时区 Mars/Base", "Unknown time zone Mars/Base"],
    ["@every needs a positive duration, got -5s", "@every 的间隔必须大于 0：-5s", "The @every interval must be longer than zero: -5s"],
    [
      "schedule never fires: none of its months has the day of month it names: 0 0 30 2 *",
      "该表达式永远不会触发，所列月份中没有这一天：0 0 30 2 *",
      "The schedule never fires, none of its months has that day: 0 0 30 2 *",
    ],
    ["something new", "无法解析该表达式", "The expression cannot be read"],
  ])("%j", (message, zh, en) => {
    setLanguage("zh");
    expect(cronErrorText(message)).toBe(zh);
    setLanguage("en");
    expect(cronErrorText(message)).toBe(en);
    setLanguage("zh");
  });

  it("words the back end's run detail and leaves any other as it came", () => {
    expect(runDetailText("Sent to chat and continuing in the current session")).toEqual({ text: "已发送到对话，正在当前会话中继续", ours: true });
    expect(runDetailText("connection refused")).toEqual({ text: "connection refused", ours: false });
  });
});

describe("run status", () => {
  it.each([
    ["its conversation still runs", { status: "running", sessionId: "s1" }, [{ id: "s1", status: "running" }], "running"],
    ["its conversation stopped", { status: "running", sessionId: "s1" }, [{ id: "s1", status: "idle" }], "done"],
    ["its conversation is gone", { status: "running", sessionId: "s1" }, [], "done"],
    ["no conversation known yet", { status: "running", sessionId: "" }, [], "running"],
    ["queued", { status: "queued", sessionId: "" }, [], "queued"],
    ["failed", { status: "failed", sessionId: "s1" }, [{ id: "s1", status: "running" }], "failed"],
  ])("a run whose %s reads %j", (_what, run, sessions, want) => {
    expect(runStatus(run, sessions)).toBe(want);
  });
});
