import { describe, expect, it } from "vitest";
import { BOOT_FAILURE_TITLE, describeFailure, showBootFailure } from "./failure";
import { chooseSurface } from "./surface";

describe("surface choice", () => {
  it.each([
    ["", "main"],
    ["?pet=desktop", "pet"],
    ["?pet=desktop&surface=details", "pet"],
    ["?diag=network", "diagnostics"],
    ["?diag=other", "main"],
    ["?pet=other", "main"],
  ])("%s -> %s", (search, want) => expect(chooseSurface(search)).toBe(want));
});

describe("boot failure screen", () => {
  it("replaces the page with the error details", () => {
    const root = document.createElement("div");
    root.innerHTML = "<p>old</p>";
    showBootFailure(root, BOOT_FAILURE_TITLE, new Error("kaput"));
    expect(root.querySelector("h1")?.textContent).toBe("KYN 启动失败");
    expect(root.querySelector("pre")?.textContent).toContain("kaput");
    expect(root.textContent).not.toContain("old");
  });

  it.each([
    ["text", "just text", "just text"],
    ["object", { a: 1 }, '{\n  "a": 1\n}'],
  ])("describes %s", (_l, value, want) => expect(describeFailure(value)).toBe(want));

  it("says so when there are no details", () => {
    const root = document.createElement("div");
    showBootFailure(root, "t", undefined);
    expect(root.querySelector("pre")?.textContent).toBe("没有可用的错误详情。");
  });
});
