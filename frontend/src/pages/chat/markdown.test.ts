import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";

describe("renderMarkdown", () => {
  it("renders GitHub tables, task lists and strikethrough", () => {
    const html = renderMarkdown("| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n~~old~~");
    expect(html).toContain("<table>");
    expect(html).toContain('type="checkbox"');
    expect(html).toContain("<del>old</del>");
  });
  it("escapes raw HTML from the reply", () => {
    const html = renderMarkdown('<img src=x onerror="alert(1)"><script>x()</script>');
    expect(html).not.toContain("<img");
    expect(html).not.toContain("<script");
  });
  it.each([
    ["[w](https://example.com)", '<a href="https://example.com" target="_blank" rel="noreferrer">'],
    ["[j](javascript:alert(1))", "<a>"],
    ["[f](file:///etc/passwd)", "<a>"],
  ])("link %s", (src, want) => {
    expect(renderMarkdown(src)).toContain(want);
  });
});
