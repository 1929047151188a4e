import { describe, expect, it } from "vitest";
import { grammarFor, highlightCodeBlocks } from "./highlight";
import { renderMarkdown } from "./markdown";

describe("code highlighting", () => {
  it.each([
    ["ts", "typescript"],
    [" Bash ", "shellscript"],
    ["c++", "cpp"],
    ["json", "json"],
    ["brainfuck", ""],
    ["", ""],
    ["constructor", ""],
  ])("fence %j uses grammar %j", (info, want) => {
    expect(grammarFor(info)).toBe(want);
  });

  it("colours known languages, keeps the text, and leaves unknown ones plain", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    root.innerHTML = renderMarkdown("```ts\nconst a: number = 1 < 2 ? 3 : 4;\n```\n\n```nope\nx <y>\n```");
    expect(await highlightCodeBlocks(root)).toBe(1);
    const shiki = root.querySelector("pre.shiki") as HTMLElement;
    expect(shiki.dataset.highlighted).toBe("typescript");
    expect(shiki.textContent).toBe("const a: number = 1 < 2 ? 3 : 4;");
    // Distinct colours for keywords, names and punctuation show the grammar really ran.
    const colours = new Set([...shiki.querySelectorAll("span[style]")].map((e) => /--shiki-dark:([^;]+)/.exec(e.getAttribute("style")!)?.[1]));
    expect(colours.size).toBeGreaterThanOrEqual(3);
    expect(root.querySelector("code.language-nope")?.textContent).toBe("x <y>\n");
    expect(await highlightCodeBlocks(root)).toBe(0);
    root.remove();
  });
});
