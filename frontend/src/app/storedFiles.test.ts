import { describe, expect, it } from "vitest";
import { storedFileNotices, storedFileNoticeText } from "./storedFiles";

const notice = {
  id: "settings:not_regular:/h/.kyn.json",
  kind: "settings",
  path: "/h/.kyn.json",
  reason: "not_regular",
  detail: "fifo",
  copyPath: "",
};

describe("stored file notices", () => {
  it("says which file, why and what was done, in the page's language", () => {
    expect(storedFileNoticeText(notice, "zh")).toBe(
      "无法读取 /h/.kyn.json：它不是普通文件，而是命名管道。设置已按默认值打开；修复或移走该文件之前，保存设置会被拒绝。",
    );
    expect(storedFileNoticeText(notice, "en")).toBe(
      "Cannot read /h/.kyn.json: it is not a regular file but a FIFO. Settings opened with their defaults; saving " +
        "settings is refused until the file is mended or moved away.",
    );
    const automation = {
      ...notice,
      kind: "automation",
      path: "/h/.kyn/automation.json",
      reason: "invalid_json",
      detail: "1:9",
      copyPath: "/h/.kyn/automation.json.unreadable-1",
    };
    expect(storedFileNoticeText(automation, "en")).toBe(
      "Cannot read /h/.kyn/automation.json: it is not valid JSON (line 1, column 9). The automations it holds are " +
        "not shown; it is not written until it is mended or moved away. A copy of it was kept at " +
        "/h/.kyn/automation.json.unreadable-1.",
    );
    expect(storedFileNoticeText(automation, "zh")).toContain("它不是有效的 JSON（第 1 行第 9 列）");
  });

  // Whatever the back end sends, no word of the other language reaches the page.
  it("words every reason and detail in the page's language", () => {
    const cases: [string, string, string, string][] = [
      ["not_regular", "folder", "它不是普通文件，而是文件夹", "it is not a regular file but a folder"],
      ["not_regular", "device", "它不是普通文件，而是设备文件", "it is not a regular file but a device"],
      ["not_regular", "", "它不是普通文件。", "it is not a regular file."],
      ["too_large", "8 MiB", "它超过了 8 MiB 的大小上限", "it is larger than the 8 MiB limit"],
      ["invalid_json", "", "它不是有效的 JSON。", "it is not valid JSON."],
      ["not_object", "", "它的内容不是 JSON 对象", "its content is not a JSON object"],
      ["invalid_value", "gui_storage_paths", "其中 gui_storage_paths 的值无法使用", "the value of gui_storage_paths in it cannot be used"],
      ["unreadable", "permission", "没有读取它的权限", "there is no permission to read it"],
      ["unreadable", "", "读取时出错", "reading it failed"],
      ["odd", "Permission denied", "读取时出错", "reading it failed"],
    ];
    for (const [reason, detail, zh, en] of cases) {
      const n = { ...notice, reason, detail };
      expect(storedFileNoticeText(n, "zh")).toContain(zh);
      expect(storedFileNoticeText(n, "en")).toContain(en);
      expect(storedFileNoticeText(n, "zh").replace(n.path, "").replace(/gui_storage_paths|MiB|JSON/g, "")).not.toMatch(/[A-Za-z]/);
    }
  });

  it("says the data folder takes no write, and why", () => {
    const folder = { ...notice, id: "data_folder:unwritable:/h/.kyn", kind: "data_folder", path: "/h/.kyn", reason: "unwritable" };
    const cases: [string, string, string][] = [
      ["no_space", "无法写入 /h/.kyn：磁盘空间已满。", "Cannot write to /h/.kyn: the disk is full."],
      ["read_only", "无法写入 /h/.kyn：所在的磁盘或文件夹是只读的。", "Cannot write to /h/.kyn: its disk or folder is read-only."],
      ["permission", "无法写入 /h/.kyn：没有写入它的权限。", "Cannot write to /h/.kyn: there is no permission to write to it."],
      ["", "无法写入 /h/.kyn：写入时出错。", "Cannot write to /h/.kyn: writing to it failed."],
    ];
    for (const [detail, zh, en] of cases) {
      const n = { ...folder, detail };
      expect(storedFileNoticeText(n, "zh")).toBe(zh + "在解决之前，保存设置和自动化会失败并说明原因；已保存的内容不受影响。");
      expect(storedFileNoticeText(n, "en")).toBe(
        en + " Until this is resolved, saving settings and automations fails with the reason; what is already saved is kept.",
      );
    }
  });

  it("reads only well-formed notices from the state", () => {
    expect(storedFileNotices(null)).toEqual([]);
    expect(storedFileNotices({ storedFileNotices: "x" })).toEqual([]);
    expect(storedFileNotices({ storedFileNotices: [null, { id: "a" }, notice] })).toEqual([notice]);
  });
});
