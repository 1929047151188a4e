import { describe, expect, it } from "vitest";
import { paletteEntries, routeCommand } from "./palette";

const pages = new Set(["chat", "sessions", "automations", "settings", "models", "mcp", "lsp"]);

describe("command palette", () => {
  it("lists the pages, the preview toggle and the snapshot's entries once each", () => {
    const entries = paletteEntries(
      [
        { page: "chat", title: "对话" },
        { page: "automations", title: "自动化" },
      ],
      [
        { id: "dup", command: "page.open.chat", label: "again", description: "", target: "chat" },
        { id: "cmd-page-sessions", command: "page.open.sessions", label: "Open Sessions", description: "", target: "sessions" },
        { id: "hidden", command: "page.open.secret", label: "Secret", description: "", target: "secret" },
        { id: "clear", command: "notifications.clear", label: "Clear", description: "", target: "" },
      ],
      new Set(["secret"]),
    );
    expect(entries.map((e) => e.command)).toEqual([
      "page.open.chat",
      "page.open.automations",
      "panel.preview.toggle",
      "page.open.sessions",
      "notifications.clear",
    ]);
  });

  it.each([
    [{ command: "panel.preview.toggle", target: "" }, { preview: true }],
    [{ command: "page.open.models", target: "models" }, { settings: "models" }],
    [{ command: "page.open.sessions", target: "sessions" }, { page: "sessions" }],
    [{ command: "page.open.unknown", target: "unknown" }, {}],
    [{ command: "notifications.clear", target: "" }, { backend: "notifications.clear" }],
    [{ command: "session.new", target: "chat" }, { page: "chat", backend: "session.new" }],
  ])("routes %j to %j", (entry, want) => {
    expect(routeCommand(entry, pages)).toEqual(want);
  });
});
