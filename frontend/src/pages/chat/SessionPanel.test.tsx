import { render } from "solid-js/web";
import { createStore } from "solid-js/store";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BootstrapState, Json } from "../../bridge/state";
import { SessionPanel } from "./SessionPanel";
import { install } from "../../i18n/translate";
import { cleanTitle, workspaceSessions } from "./sessions";
import { fakeClient } from "../../bridge/fakeClient";

const tick = () => new Promise((r) => setTimeout(r, 0));

const state = (): BootstrapState =>
  ({
    activeWorkspace: "/Work/A/",
    workspaces: [
      { path: "/work/a", name: "A", active: true },
      { path: "/work/b", name: "B" },
    ],
    sessions: [
      { id: "s1", workspacePath: "/work/a", title: "一", preview: "最近一句", pendingPrompts: 1 },
      { id: "s2", workspacePath: "/work/b", title: "二" },
      { id: "s3", workspacePath: "/work/a", title: "三", archived: true },
      { id: "s4", workspacePath: "/work/a", title: "四", running: true },
    ],
  }) as unknown as BootstrapState;

const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function mount(client: Json, collapsed = false, initial: BootstrapState = state()) {
  const [store, setStore] = createStore({ state: initial });
  const host = document.createElement("div");
  document.body.append(host);
  const onSelect = vi.fn();
  const onOpenArchived = vi.fn();
  const dispose = render(
    () => <SessionPanel state={store.state} client={fakeClient(client)} viewed="s1" onSelect={onSelect} onOpenArchived={onOpenArchived} collapsed={collapsed} />,
    host,
  );
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const button = (id: string, action: string) =>
    host.querySelector(`[data-session-id="${id}"] [data-action="${action}"]`) as HTMLButtonElement;
  return { host, onSelect, onOpenArchived, button, setStore };
}

describe("session list", () => {
  it("shows the unarchived sessions of the active workspace whatever the path's spelling", () => {
    expect(workspaceSessions(state(), "/Work/A/").map((s) => s.id)).toEqual(["s1", "s4"]);
    const { host } = mount({});
    expect([...host.querySelectorAll("[data-session-id]")].map((e) => e.getAttribute("data-session-id"))).toEqual(["s1", "s4"]);
    expect(host.querySelector('[data-session-id="s1"] .badge--warning')).not.toBeNull();
  });

  it.each([
    ["a prompt waits", { pendingPrompts: 1 }, "待处理"],
    ["a failed turn needs a look", { needsAttention: true }, "需查看"],
    ["nothing waits after a decline", { pendingPrompts: 0, needsAttention: false }, ""],
    ["a running turn", { running: true, needsAttention: true }, "运行中"],
  ])("marks the row when %s", (_, fields, badges) => {
    const initial = state();
    initial.sessions = [{ id: "s1", workspacePath: "/work/a", title: "一", ...fields }] as BootstrapState["sessions"];
    const { host } = mount({}, false, initial);
    expect([...host.querySelectorAll('[data-session-id="s1"] .badge')].map((b) => b.textContent).join(",")).toBe(badges);
  });

  it.each([
    ["select", (m: ReturnType<typeof mount>) => (m.host.querySelector('[data-session-id="s1"] .session__open') as HTMLButtonElement).click(), "selectSession", ["/work/a", "s1"]],
    ["archive", (m: ReturnType<typeof mount>) => m.button("s1", "archive").click(), "archiveSession", ["s1", true]],
    [
      "delete after confirming",
      (m: ReturnType<typeof mount>) => {
        m.button("s1", "delete").click();
        m.button("s1", "confirm-delete").click();
      },
      "deleteSession",
      ["/work/a", "s1"],
    ],
    ["new chat", (m: ReturnType<typeof mount>) => (m.host.querySelector(".session-panel__new") as HTMLButtonElement).click(), "createSession", ["/Work/A/"]],
    [
      "switch workspace",
      (m: ReturnType<typeof mount>) => {
        const sel = m.host.querySelector("select")!;
        sel.value = "/work/b";
        sel.dispatchEvent(new Event("change", { bubbles: true }));
      },
      "selectWorkspace",
      ["/work/b"],
    ],
  ])("%s calls the bound method", async (_n, act, method, args) => {
    const fn = vi.fn(async () => ({}));
    const m = mount({ [method]: fn });
    act(m);
    await tick();
    expect(fn).toHaveBeenCalledWith(...args);
  });

  it.each([
    ["a workspace the user added", true, true],
    ["the default workspace", false, false],
  ])("offers 移除 for %s only where it can be done", (_n, removable, offered) => {
    const s = state();
    s.workspaces[0].removable = removable;
    const m = mount({}, false, s);
    expect(m.host.querySelector(".session-panel__remove") !== null).toBe(offered);
  });

  it("drops a refused removal's complaint once the user moves on", async () => {
    const s = state();
    s.workspaces[0].removable = true;
    const removeWorkspace = vi.fn(async () => Promise.reject(new Error("默认工作区不能移除")));
    const m = mount({ removeWorkspace }, false, s);
    (m.host.querySelector(".session-panel__remove") as HTMLButtonElement).click();
    await tick();
    await tick();
    expect(m.host.querySelector(".error-text")?.textContent).toBe("移除工作区失败：默认工作区不能移除");
    m.setStore("state", "activeWorkspace", "/work/b");
    expect(m.host.querySelector(".error-text")).toBeNull();
  });

  // The binding takes the session's workspace and the session; the view follows at once.
  it("selecting a session passes its workspace and shows it", async () => {
    const selectSession = vi.fn(async () => ({}));
    const m = mount({ selectSession });
    (m.host.querySelector('[data-session-id="s4"] .session__open') as HTMLButtonElement).click();
    await tick();
    expect(m.onSelect).toHaveBeenCalledWith("s4");
    expect(selectSession).toHaveBeenCalledWith("/work/a", "s4");
  });

  it.each([false, true])("a new chat becomes the viewed one (collapsed: %s)", async (collapsed) => {
    const createSession = vi.fn(async () => ({ ...state(), currentSessionId: "s9" }));
    const m = mount({ createSession }, collapsed);
    (m.host.querySelector(".session-panel__new") as HTMLButtonElement).click();
    await tick();
    expect(createSession).toHaveBeenCalledWith("/Work/A/");
    expect(m.onSelect).toHaveBeenCalledWith("s9");
  });

  it("keeps kyn-core's raw error out of a preview", () => {
    const s = state();
    s.sessions[0].preview = "请求失败：jsonrpc error -32601: method not found: turn/resume";
    const m = mount({}, false, s);
    expect(m.host.querySelector('[data-session-id="s1"] .session__preview')?.textContent).toBe("请求失败");
  });

  // The collapsed rail is 40 px wide: every label there is one character, with the
  // whole name left to the tooltip and the accessible name.
  it("shows one character per label in the collapsed rail", () => {
    const s = state();
    s.sessions[0].title = "整理发布说明";
    s.sessions[3].title = "refactor the parser";
    const m = mount({}, true, s);
    expect(m.host.querySelector("select")).toBeNull();
    const labels = [...m.host.querySelectorAll("button")];
    // The archived chats' entry is an icon there.
    expect(labels.map((b) => b.textContent)).toEqual(["+", "整", "R", ""]);
    expect(labels.map((b) => b.getAttribute("aria-label"))).toEqual(["新对话", "整理发布说明", "refactor the parser", "已归档"]);
    expect(labels.map((b) => b.dataset.tip)).toEqual(["新对话", "整理发布说明", "refactor the parser", "已归档"]);
    expect(m.host.querySelector('[data-session-id="s4"] .session__dot')).not.toBeNull();
    expect(m.host.querySelector('[data-session-id="s1"]')!.classList.contains("active")).toBe(true);
  });

  it.each([false, true])("opens the archived chats from beside the list (rail: %s)", (collapsed) => {
    const m = mount({}, collapsed);
    const entry = m.host.querySelector<HTMLButtonElement>(".session-panel__archived");
    expect(entry?.closest(".session-panel")).not.toBeNull();
    entry!.click();
    expect(m.onOpenArchived).toHaveBeenCalledTimes(1);
  });

  it("renames with a cleaned title and skips a blank one", async () => {
    const renameSession = vi.fn(async () => ({}));
    const m = mount({ renameSession });
    const edit = (text: string) => {
      m.button("s1", "rename").click();
      const input = m.host.querySelector(".session__rename") as HTMLInputElement;
      input.value = text;
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    };
    edit("   ");
    edit("  新\n 标题 ");
    await tick();
    expect(renameSession).toHaveBeenCalledTimes(1);
    expect(renameSession).toHaveBeenCalledWith("s1", "新 标题");
    expect(cleanTitle("\t a  b \n")).toBe("a b");
  });

  it("shows the back end's placeholder title and status preview in the page's language, and what was written as written", async () => {
    const renameSession = vi.fn(async () => ({}));
    const sessions = [
      { id: "s1", workspacePath: "/work/a", title: "新对话", preview: "等待会话内容" },
      { id: "s2", workspacePath: "/work/a", title: "新对话", preview: "已停止生成" },
      { id: "s3", workspacePath: "/work/a", title: "设置", preview: "设置" },
      { id: "s4", workspacePath: "/work/a", title: "周报", preview: "Request failed" },
    ];
    const m = mount({ renameSession }, false, { ...state(), sessions } as unknown as BootstrapState);
    const translator = install(m.host, "en");
    cleanups.push(() => translator.stop());
    const row = (id: string) =>
      [".session__title", ".session__preview"].map((c) => m.host.querySelector(`[data-session-id="${id}"] ${c}`)?.textContent?.trim());
    expect(row("s1")).toEqual(["New chat", "Nothing in this chat yet"]);
    expect(row("s2")).toEqual(["New chat", "Stopped generating"]);
    expect(row("s3")).toEqual(["设置", "设置"]);
    expect(row("s4")).toEqual(["周报", "Request failed"]);
    // The rename box holds the title as shown; keeping it renames nothing.
    m.button("s1", "rename").click();
    const input = m.host.querySelector(".session__rename") as HTMLInputElement;
    expect(input.value).toBe("New chat");
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await tick();
    expect(renameSession).not.toHaveBeenCalled();
    translator.setLanguage("zh");
    expect(row("s2")).toEqual(["新对话", "已停止生成"]);
  });

  it("shows the bridge's error text when a call fails, and a missing method as unsupported", async () => {
    const m = mount({ archiveSession: async () => Promise.reject(new Error("session not found")) });
    m.button("s1", "archive").click();
    await tick();
    expect(m.host.querySelector(".session-panel .error-text")?.textContent).toBe("session not found");
    m.button("s1", "rename").click();
    const input = m.host.querySelector(".session__rename") as HTMLInputElement;
    input.value = "x";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await tick();
    expect(m.host.querySelector(".session-panel .error-text")?.textContent).toBe("当前运行环境不支持此操作");
  });

  it("does not archive or delete a running session", () => {
    const m = mount({});
    expect(m.button("s4", "archive").disabled).toBe(true);
    expect(m.button("s4", "delete").disabled).toBe(true);
  });
});
