// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  fileURLPaths,
  hoverCardPlacement,
  itemsFromPaths,
  mergeAttachments,
  openTab,
  pathClass,
  pathKey,
  attachmentDisplayName,
  previewErrorTitle,
  removeAttachment,
  type PreviewTab,
} from "./model";

describe("composer list", () => {
  it("adds a path once whatever its case or slashes", () => {
    let list = mergeAttachments([], itemsFromPaths(["/w/Report.PDF"]));
    list = mergeAttachments(list, itemsFromPaths(["\\w\\report.pdf", "  /w//report.pdf/ ", "", "/w/b.png"]));
    expect(list.map((a) => a.path)).toEqual(["/w/Report.PDF", "/w/b.png"]);
    expect(list[1].name).toBe("b.png");
    expect(pathKey(" C:\\A\\\\b\\ ")).toBe("c:/a/b");
    expect(removeAttachment(list, "/W/REPORT.pdf").map((a) => a.path)).toEqual(["/w/b.png"]);
  });

  it("keeps a given name and trims the path", () => {
    expect(mergeAttachments([], [{ name: "shot.png", path: " /tmp/x/1.png " }])).toEqual([{ name: "shot.png", path: "/tmp/x/1.png" }]);
  });
});

describe("sent chips", () => {
  it.each([
    ["a copy into the workspace shows the attached file", { name: "1797299880174763190-attach-sample.png", path: "/w/.kyn/attachments/1797299880174763190-attach-sample.png", originalPath: "/home/u/Pictures/attach-sample.png" }, "attach-sample.png"],
    ["a relative source path", { name: "notes.txt", path: "/w/docs/notes.txt", originalPath: "docs/notes.txt" }, "notes.txt"],
    ["an imported file has no source path", { name: "clipboard-image.png", path: "/cache/1/clipboard-image.png" }, "clipboard-image.png"],
    ["only a path", { path: "/w/a b.md" }, "a b.md"],
  ])("%s", (_, item, shown) => expect(attachmentDisplayName(item)).toBe(shown));
});

describe("pasted file URLs", () => {
  it.each([
    ["file:///home/a/x%20y.txt", ["/home/a/x y.txt"]],
    ["file://localhost/etc/hosts", ["/etc/hosts"]],
    ["# comment\r\nfile:///a\r\n\r\nfile:///b", ["/a", "/b"]],
    ["file://server/share/a", []],
    ["file:///a?x=1", []],
    ["file:///a#top", []],
    ["https://example.com/a.png", []],
    ["file:///C:/Users/a.txt", ["C:/Users/a.txt"]],
  ])("%s", (text, want) => expect(fileURLPaths(text)).toEqual(want));
});

describe("preview tabs", () => {
  it.each([
    ["/a/b.PNG", "image"],
    ["/a/page.htm", "asset"],
    ["/a/report.pdf", "asset"],
    ["/a/.svg", "file"],
    ["/a/notes.", "file"],
    ["/a.png/notes", "file"],
    ["/a/main.go", "file"],
  ])("%s opens a %s tab", (path, kind) => expect(pathClass(path)).toBe(kind));

  it("reuses a tab and closes the least recently used beyond eight", () => {
    let tabs: PreviewTab[] = [];
    for (let i = 0; i < 8; i++) tabs = openTab(tabs, `/w/f${i}.txt`, i).tabs;
    tabs = openTab(tabs, "/w/f0.txt", 100, { line: 3 }).tabs;
    expect(tabs).toHaveLength(8);
    expect(tabs.find((t) => t.path === "/w/f0.txt")?.line).toBe(3);
    const r = openTab(tabs, "/w/new.png", 101);
    expect(r.tabs).toHaveLength(8);
    expect(r.tabs.map((t) => t.path)).not.toContain("/w/f1.txt");
    expect(r.tabs.map((t) => t.path)).toContain("/w/f0.txt");
    expect(r.tab.kind).toBe("image");
    expect(r.tab.loading).toBe(true);
  });
});

describe("preview error titles", () => {
  it.each([
    ["open /w/a.txt: no such file or directory", "文件不存在，可能已被移动或删除"],
    ["The system cannot find the path specified.", "文件不存在，可能已被移动或删除"],
    ["open /w/a: Permission denied", "没有读取该文件的权限"],
    ["cannot preview a binary file", "二进制文件暂不支持预览"],
    ["cannot preview a directory", "文件夹暂不支持预览"],
    ["path is outside attachment roots", "只能预览工作区内的文件或你添加的附件"],
    ["path is outside preview roots", "只能预览工作区内的文件或你添加的附件"],
    ["image exceeds size limit", "文件超过 20MB，无法预览"],
    ["only png, jpeg, webp, gif, and bmp images are supported for preview", "不是可预览的图片格式"],
    ["something else", "文件加载失败"],
    ["  ", "加载失败"],
  ])("%s", (error, title) => expect(previewErrorTitle(error)).toBe(title));
});

describe("hover card", () => {
  it("sits above when a card fits, else below, inside the viewport", () => {
    const vp = { width: 1000, height: 700 };
    expect(hoverCardPlacement({ left: 400, top: 500, width: 80, bottom: 524 }, vp)).toEqual({ left: 280, top: 492, width: 320, above: true });
    expect(hoverCardPlacement({ left: 0, top: 100, width: 40, bottom: 124 }, vp)).toEqual({ left: 8, top: 132, width: 320, above: false });
    expect(hoverCardPlacement({ left: 990, top: 690, width: 10, bottom: 699 }, { width: 300, height: 700 }).width).toBe(284);
  });
});
