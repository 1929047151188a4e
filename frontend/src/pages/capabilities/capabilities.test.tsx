import { render } from "solid-js/web";
import { createStore } from "solid-js/store";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BootstrapState, Json } from "../../bridge/state";
import type { SettingsContext } from "../settings/sections";
import { DICTIONARY } from "../../i18n/dictionaries/capabilities";
import { DICTIONARY as FRAME } from "../../i18n/dictionary";
import { McpSection } from "./McpSection";
import { LspSection } from "./LspSection";
import { RulesSection } from "./RulesSection";
import { RESOURCE_CHECKS, TasksSection, UsageSection } from "./InsightSections";
import { NotificationsPage } from "./NotificationsPage";
import { SettingsPage } from "../settings/SettingsPage";
import { createSignal } from "solid-js";
import { fakeClient } from "../../bridge/fakeClient";

const tick = () => new Promise((r) => setTimeout(r, 0));
const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function mount(initial: Json, client: Json, view: (ctx: SettingsContext) => any) {
  const [store, setStore] = createStore<{ state: BootstrapState }>({ state: initial as BootstrapState });
  const host = document.createElement("div");
  document.body.append(host);
  const ctx = () =>
    ({
      state: store.state,
      client,
      desktop: true,
      language: "zh",
      reload: vi.fn(),
      showError: vi.fn(),
      skin: { store: {}, pick: "", onPick: vi.fn() },
    }) as unknown as SettingsContext;
  const dispose = render(() => view(ctx()), host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const q = <T extends Element>(sel: string) => host.querySelector(sel) as T;
  const type = (sel: string, value: string) => {
    const el = q<HTMLInputElement>(sel);
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  return { host, q, type, setStore };
}

describe("settings sections", () => {
  it("choosing another section shows it", () => {
    const [section, setSection] = createSignal("mcp");
    const { host } = mount({ mcpServers: [], lspServers: [] }, {}, (ctx) => (
      <SettingsPage ctx={ctx} section={section()} onSection={setSection} />
    ));
    expect(host.querySelector('[data-cap="mcp"]')).not.toBeNull();
    (host.querySelector('.settings-nav [data-section="lsp"]') as HTMLButtonElement).click();
    expect(host.querySelector('[data-cap="mcp"]')).toBeNull();
    expect(host.querySelector('[data-cap="lsp"]')).not.toBeNull();
  });
});

describe("LSP section", () => {
  it("tells what detecting and starting found", async () => {
    const servers = [{ language: "python", status: "not-installed", command: "pyright" }];
    const client = {
      detectLSP: vi.fn(async (l: string) => ({ lspServers: l === "python" ? servers : [] })),
      startLSP: vi.fn(async () => ({ lspServers: [{ ...servers[0], status: "running" }] })),
    };
    const { q, type } = mount({ lspServers: servers }, client, (ctx) => <LspSection ctx={ctx} />);
    const cases: Array<[string, () => void, string]> = [
      ["detect a known language", () => (type('[name="lsp-language"]', "python"), q<HTMLButtonElement>('[data-action="lsp-detect"]').click()), "已找到 python 的语言服务器"],
      ["detect an unknown one", () => (type('[name="lsp-language"]', "cobol"), q<HTMLButtonElement>('[data-action="lsp-detect"]').click()), "未找到 cobol 的语言服务器"],
      ["start", () => q<HTMLButtonElement>('[data-language="python"] button[aria-label="启动 python"]').click(), "python 语言服务器已启动"],
    ];
    for (const [what, act, want] of cases) {
      act();
      await tick();
      await tick();
      expect(q('[data-cap="lsp"] [role="status"]')?.textContent, what).toBe(want);
    }
  });
});

describe("MCP section", () => {
  const servers = [{ name: "fs", type: "stdio", target: "mcp-fs", enabled: true }];

  it("adds a server with the fields typed", async () => {
    const client = { upsertMCP: vi.fn().mockResolvedValue({}), deleteMCP: vi.fn() };
    const { q, type } = mount({ mcpServers: [] }, client, (ctx) => <McpSection ctx={ctx} />);
    expect(q('[data-list="mcp"]')).toBeNull();
    q<HTMLButtonElement>('[data-action="mcp-add"]').click();
    type('[name="mcp-name"]', "issues");
    type('[name="mcp-target"]', "http://127.0.0.1:7400/mcp");
    q<HTMLButtonElement>('[data-action="mcp-save"]').click();
    await tick();
    expect(client.upsertMCP).toHaveBeenCalledWith("issues", "stdio", "http://127.0.0.1:7400/mcp", true);
    expect(client.deleteMCP).not.toHaveBeenCalled();
    expect(q('[data-form="mcp"]')).toBeNull();
  });

  it("renaming saves the new entry before removing the old one, and a refusal stays on the form", async () => {
    const calls: string[] = [];
    const client = {
      upsertMCP: vi.fn(async (name: string) => calls.push(`upsert ${name}`)),
      deleteMCP: vi.fn(async (name: string) => calls.push(`delete ${name}`)),
    };
    const { q, type, host } = mount({ mcpServers: servers }, client, (ctx) => <McpSection ctx={ctx} />);
    q<HTMLButtonElement>('[aria-label="编辑 fs"]').click();
    type('[name="mcp-name"]', "files");
    q<HTMLButtonElement>('[data-action="mcp-save"]').click();
    await tick();
    expect(calls).toEqual(["upsert files", "delete fs"]);

    client.upsertMCP.mockRejectedValueOnce(new Error("name taken"));
    q<HTMLButtonElement>('[aria-label="编辑 fs"]').click();
    q<HTMLButtonElement>('[data-action="mcp-save"]').click();
    await tick();
    expect(host.querySelector('[role="alert"]')?.textContent).toContain("name taken");
    expect(q('[data-form="mcp"]')).not.toBeNull();
  });

  it("refuses a blank name without calling the back end", async () => {
    const client = { upsertMCP: vi.fn() };
    const { q } = mount({ mcpServers: [] }, client, (ctx) => <McpSection ctx={ctx} />);
    q<HTMLButtonElement>('[data-action="mcp-add"]').click();
    q<HTMLButtonElement>('[data-action="mcp-save"]').click();
    await tick();
    expect(client.upsertMCP).not.toHaveBeenCalled();
    expect(q('[role="alert"]').textContent).toBe("请填写服务器名称");
  });
});

describe("rules section", () => {
  const rulesState = (content: string) => ({
    global: { id: "global-rules", scope: "global", title: "Global Rules", path: "/h/.kyn/KYN.md", content: "g", exists: false },
    workspaces: [
      { id: "workspace-rules:/w", scope: "workspace", title: "w", path: "/w/AGENTS.md", content, exists: true, active: true, workspacePath: "/w" },
    ],
  });

  it("edits the active workspace document and saves it with its scope and folder", async () => {
    const client = { saveRules: vi.fn().mockResolvedValue({}), resetRules: vi.fn().mockResolvedValue({}) };
    const { q, type, setStore } = mount({ rulesState: rulesState("# old") }, client, (ctx) => <RulesSection ctx={ctx} />);
    expect(q<HTMLTextAreaElement>('[name="rules-text"]').value).toBe("# old");
    type('[name="rules-text"]', "# new");
    // A snapshot that leaves the document alone keeps what is being typed.
    setStore("state", "notifications", []);
    expect(q<HTMLTextAreaElement>('[name="rules-text"]').value).toBe("# new");
    q<HTMLButtonElement>('[data-action="rules-save"]').click();
    await tick();
    expect(client.saveRules).toHaveBeenCalledWith({ scope: "workspace", workspacePath: "/w", value: "# new" });
    expect(q('[role="status"]').textContent).toBe("已保存");

    q<HTMLButtonElement>('[data-rules-id="global-rules"]').click();
    q<HTMLButtonElement>('[data-action="rules-reset"]').click();
    await tick();
    expect(client.resetRules).toHaveBeenCalledWith({ scope: "global", workspacePath: "" });
  });

  it("previews Markdown without letting raw HTML through", () => {
    const { q, type } = mount({ rulesState: rulesState("x") }, {}, (ctx) => <RulesSection ctx={ctx} />);
    type('[name="rules-text"]', "## 标题\n\n<img src=x onerror=alert(1)>");
    q<HTMLButtonElement>('[data-action="rules-preview"]').click();
    const preview = q(".cap-markdown");
    expect(preview.querySelector("h2")?.textContent).toBe("标题");
    expect(preview.querySelector("img")).toBeNull();
  });
});

describe("usage and tasks", () => {
  it("shows unknown figures as a dash, never as zero", () => {
    const { q } = mount(
      { usageSummary: { rounds: 2, inputTokens: 0, costUsd: null }, costItems: [{ time: "2026-01-01T10:00:00Z", model: "m", costUsd: null, inputTokens: 5 }] },
      {},
      (ctx) => <UsageSection ctx={ctx} />,
    );
    const cells = [...q("[data-usage]").querySelectorAll("dd")].map((d) => d.textContent);
    expect(cells).toEqual(["2", "0", "—", "—", "—", "—"]);
    const row = [...q('[data-list="cost-items"] tbody tr').querySelectorAll("td")].map((d) => d.textContent);
    expect(row).toEqual(["2026-01-01 10:00:00", "m", "5", "—", "—", "—"]);
  });

  it("offers a kill only for killable tasks", async () => {
    const client = { killTask: vi.fn().mockResolvedValue({}) };
    const { q, host } = mount(
      {
        tasks: [
          { id: "t1", label: "build", status: "running", canKill: true },
          { id: "chat:s1", label: "chat", status: "running", canKill: false },
        ],
        todos: [{ id: "d", content: "写测试", status: "pending" }],
      },
      client,
      (ctx) => <TasksSection ctx={ctx} />,
    );
    expect(host.querySelectorAll('[data-action="task-kill"]')).toHaveLength(1);
    q<HTMLButtonElement>('[data-id="t1"] [data-action="task-kill"]').click();
    await tick();
    expect(client.killTask).toHaveBeenCalledWith("t1");
    expect(q('[data-list="todos"]').textContent).toContain("写测试");
  });
});

describe("notifications page", () => {
  it("lists newest first and clears them all", async () => {
    const client = { clearNotifications: vi.fn().mockResolvedValue({}), dismissNotification: vi.fn() };
    const state = { notifications: [
      { id: "a", title: "旧", message: "m", tone: "warning", createdAt: "2026-01-01T00:00:00Z" },
      { id: "b", title: "新", message: "m", tone: "info", createdAt: "2026-01-02T00:00:00Z" },
    ] };
    const { host, q } = mount(state, client, () => <NotificationsPage state={state as any} client={fakeClient(client)} language="zh" />);
    expect([...host.querySelectorAll("[data-list=notifications] li")].map((l) => l.getAttribute("data-id"))).toEqual(["b", "a"]);
    q<HTMLButtonElement>('[data-action="notifications-clear"]').click();
    await tick();
    expect(client.clearNotifications).toHaveBeenCalledWith(["b", "a"]);
  });
});

// Every fixed Chinese text of these views has an English rendering.
const SOURCES: Record<string, string> = import.meta.glob(["./*.tsx", "!./*.test.tsx"], { query: "?raw", import: "default", eager: true });

describe("capability dictionary", () => {
  it("covers every fixed text", () => {
    const han = /[\u4e00-\u9fff]/;
    const missing: string[] = [];
    for (const [file, source] of Object.entries(SOURCES)) {
      for (const m of source.matchAll(/"([^"\n]*)"|>([^<>{}\n]+)</g)) {
        const t = (m[1] ?? m[2] ?? "").trim();
        // The back end's names of its readiness rows are looked up, never shown.
        if (han.test(t) && !(t in DICTIONARY) && !(t in FRAME) && !(t in RESOURCE_CHECKS)) missing.push(`${file}: ${t}`);
      }
    }
    expect(missing).toEqual([]);
  });
});
