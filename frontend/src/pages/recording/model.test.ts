import { describe, expect, it } from "vitest";
import { durationText, filterEntries, type HistoryEntry, recorderMessage, sizeText, sortEntries, splitSourceName } from "./model";

const entry = (id: string, size: number, created: string, available = true, extra: Partial<HistoryEntry> = {}) =>
  ({ id, size, created_at: created, available, target: "", path: `/v/KYN-${id}.mp4`, phase: "completed", ...extra }) as HistoryEntry;

describe("recording texts", () => {
  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [59.9, "00:59"],
    [61, "01:01"],
    [3599, "59:59"],
    [3600, "01:00:00"],
    [36000 + 62, "10:01:02"],
  ])("duration %s is %s", (s, text) => expect(durationText(s)).toBe(text));

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1025, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.0 MB"],
    [1.5 * 1024 ** 3, "1.5 GB"],
    [2 * 1024 ** 4, "2.0 TB"],
    [3 * 1024 ** 5, "3.0 PB"],
  ])("size %s is %s", (b, text) => expect(sizeText(b)).toBe(text));

  it("maps error texts to messages, first match winning", () => {
    expect(recorderMessage("recording.identity_mismatch")).toContain("应用身份校验失败");
    expect(recorderMessage("recording.permission_required")).toContain("屏幕录制权限");
    expect(recorderMessage("recording.source_lost")).toContain("录制来源已不可用");
    expect(recorderMessage("recording.unavailable")).toContain("暂不支持录屏");
    expect(recorderMessage("recording.save_failed")).toContain("无法保存");
    expect(recorderMessage("recording.invalid_directory")).toContain("无法保存");
    expect(recorderMessage("recording.busy")).toContain("已有录制任务");
    expect(recorderMessage("boom")).toContain("操作未完成");
    expect(recorderMessage("")).toBe("");
  });

  it("splits window names at the em dash and names screens as displays", () => {
    expect(splitSourceName({ id: "window:1:2", kind: "window", name: "Editor — notes — draft" })).toEqual({
      app: "Editor",
      title: "notes — draft",
    });
    expect(splitSourceName({ id: "window:1:3", kind: "window", name: "Editor — " })).toEqual({ app: "Editor", title: "" });
    expect(splitSourceName({ id: "screen:1", kind: "screen", name: "Display 1 · 1280 × 1024" })).toEqual({ app: "显示器", title: "显示器 1 · 1280 × 1024" });
  });
});

describe("recordings order", () => {
  const list = [
    entry("b", 10, "2026-01-01T10:00:00Z"),
    entry("a", 10, "2026-01-01T10:00:00Z"),
    entry("big", 99, "2025-01-01T10:00:00Z"),
    entry("gone", 500, "2027-01-01T10:00:00Z", false),
    entry("new", 1, "2027-01-01T10:00:00Z"),
  ];
  it("puts available files first, by size, then newest, then id", () => {
    expect(sortEntries(list, "size-desc").map((e) => e.id)).toEqual(["big", "a", "b", "new", "gone"]);
    expect(sortEntries(list, "size-asc").map((e) => e.id)).toEqual(["new", "a", "b", "big", "gone"]);
  });
  it("orders by date newest first, ties by id", () => {
    expect(sortEntries(list, "date").map((e) => e.id)).toEqual(["gone", "new", "a", "b", "big"]);
  });
  it("searches name, source and file name without case", () => {
    const named = [
      entry("x", 1, "", true, { name: "Demo Run" }),
      entry("y", 1, "", true, { target: "Display 1" }),
      entry("z", 1, "", true),
    ];
    expect(filterEntries(named, "  demo ").map((e) => e.id)).toEqual(["x"]);
    expect(filterEntries(named, "DISPLAY").map((e) => e.id)).toEqual(["y"]);
    expect(filterEntries(named, "kyn-z").map((e) => e.id)).toEqual(["z"]);
    expect(filterEntries(named, "").length).toBe(3);
  });
});
