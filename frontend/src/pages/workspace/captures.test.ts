// @vitest-environment node
import { describe, expect, it } from "vitest";
import { boardZipName, draftFromReply, capturePreview, draftTitle, exportFileName, exportMarkdown, filterCaptures, quoteText, replyContent } from "./captures";

describe("capture board rules", () => {
  it("names export files from the title", () => {
    const long = "长".repeat(60);
    expect(exportFileName(long)).toBe(`采集-${"长".repeat(50)}.md`);
    expect(exportFileName("## 结论 ")).toBe("采集-结论.md");
    expect(exportFileName("   ")).toBe("采集.md");
  });

  it("writes the markdown with the known source parts", () => {
    const md = exportMarkdown({ id: "c", title: "", content: " body \n", workspacePath: "/w/proj", sourceSessionTitle: "会话" });
    expect(md).toBe("# 未命名采集\n\n*来源：proj · 会话*\n\nbody\n");
    expect(exportMarkdown({ id: "c", title: "T", content: "b" })).toBe("# T\n\nb\n");
  });

  it("quotes captures before the text and leaves empty parts out", () => {
    expect(quoteText([{ id: "1", title: "A", content: "  " }], " ask ")).toBe("【引用采集「A」】\n\nask");
    expect(quoteText([{ id: "1", title: "A", content: "x" }, { id: "2", title: "B", content: "y" }], "")).toBe(
      "【引用采集「A」】\nx\n\n【引用采集「B」】\ny",
    );
  });

  it("previews, filters and drafts", () => {
    expect(capturePreview(" a \n\n b ")).toBe("a b");
    expect(capturePreview("x".repeat(200))).toBe("x".repeat(160) + "…");
    const list = [
      { id: "1", title: "Alpha", content: "", sourceSessionTitle: "" },
      { id: "2", title: "b", content: "has ALPHA", sourceSessionTitle: "" },
      { id: "3", title: "c", content: "", sourceSessionTitle: "alpha talk" },
      { id: "4", title: "d", content: "", sourceSessionTitle: "" },
    ];
    expect(filterCaptures(list, "alpha").map((c) => c.id)).toEqual(["1", "2", "3"]);
    expect(draftTitle("", "## **Plan** for `x`\nmore")).toBe("Plan for x");
    expect(draftTitle("- [docs](http://x) tell me", "")).toBe("docs tell me");
    expect(replyContent({ role: "assistant", status: "streaming", items: [{ kind: "agent_message", text: "x" }] })).toBeNull();
    expect(replyContent({ role: "assistant", items: [{ kind: "agent_message", text: " a " }, { kind: "agent_message", text: "b" }] })).toBe("a\n\nb");
    expect(boardZipName(new Date(2026, 0, 2, 3, 4, 5))).toBe("采集板-20260102-030405.zip");
  });

  it("drafts a capture from a finished reply only", () => {
    const messages = [
      { id: "u1", role: "user", content: "# How do we *ship* it?" },
      { id: "a1", role: "assistant", items: [{ kind: "agent_message", text: "Ship on Friday." }, { kind: "reasoning", text: "x" }] },
      { id: "a2", role: "assistant", status: "waiting", items: [{ kind: "agent_message", text: "…" }] },
    ];
    const src = { sessionId: "s1", sessionTitle: "Plan", workspacePath: "/w" };
    expect(draftFromReply(messages, 1, src)).toEqual({
      replaceId: "",
      title: "How do we ship it?",
      content: "Ship on Friday.",
      sourceSessionId: "s1",
      sourceMessageId: "a1",
      sourceSessionTitle: "Plan",
      workspacePath: "/w",
    });
    expect(draftFromReply(messages, 2, src)).toBeNull();
    expect(draftFromReply(messages, 0, src)).toBeNull();
  });
});
