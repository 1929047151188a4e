import { describe, expect, it } from "vitest";
import { dotState, headerCount, readableSchedule } from "./schedule";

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
