import { render } from "solid-js/web";
import { createStore } from "solid-js/store";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BootstrapState, Json } from "../../bridge/state";
import { AutomationsPage } from "./AutomationsPage";
import { fakeClient } from "../../bridge/fakeClient";

const tick = () => new Promise((r) => setTimeout(r, 0));

const state = (): BootstrapState =>
  ({
    activeWorkspace: "/work/a",
    currentSessionId: "s0",
    automationTemplates: [
      { id: "daily-check", title: "每日晨间巡检", description: "d", prompt: "p", schedule: "0 9 * * *", enabled: true, preset: true, nextRunAt: "2024-03-06T09:00:00-05:00" },
      { id: "automation-design", title: "自动化设计草案", description: "d2", prompt: "p2", schedule: "", enabled: false, preset: true },
      { id: "c1", title: "站会", description: "", prompt: "总结昨天", schedule: "0 9 * * 1", enabled: false, preset: false },
    ],
    automationRuns: [{ id: "automation-1", templateId: "c1", title: "站会", status: "failed", detail: "boom", createdAt: "2024-03-05T10:00:00Z", updatedAt: "2024-03-05T10:00:01Z" }],
  }) as unknown as BootstrapState;

const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function mount(client: Json) {
  const [store] = createStore({ state: state() });
  const host = document.createElement("div");
  document.body.append(host);
  const openChat = vi.fn();
  const dispose = render(() => <AutomationsPage state={store.state} client={fakeClient(client)} openChat={openChat} />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const q = <T extends Element>(sel: string) => document.querySelector(sel) as T;
  const type = (name: string, value: string) => {
    const el = q<HTMLInputElement>(`.auto-editor [name="${name}"]`);
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  return { host, openChat, q, type };
}

describe("automations page", () => {
  it("shows the count, custom templates with readable schedules, history and presets", () => {
    const { host, q } = mount({});
    expect(q('[data-testid="automation-count"]').textContent).toBe("已启用 1 个模板 · 1 条记录");
    const card = q('[data-template-id="c1"]');
    expect(card.textContent).toContain("每周一 09:00");
    expect(card.textContent).toContain("0 9 * * 1");
    expect(card.textContent).toContain("总结昨天"); // no description: the prompt
    expect(card.querySelector('[data-action="toggle"]')!.textContent).toBe("启用");
    expect(card.querySelector(".auto-dot--paused")).not.toBeNull();

    (host.querySelector('[data-tab="history"]') as HTMLButtonElement).click();
    const run = q('[data-run-id="automation-1"]');
    expect(run.textContent).toContain("boom");
    expect(run.querySelector(".auto-pill--failed")).not.toBeNull();

    (host.querySelector('[data-tab="presets"]') as HTMLButtonElement).click();
    expect(q('[data-template-id="daily-check"]').textContent).toContain("停用定时");
    expect(q('[data-template-id="daily-check"]').textContent).toContain("定时模板");
    const manual = q('[data-template-id="automation-design"]');
    expect(manual.textContent).toContain("手动模板");
    expect(manual.textContent).toContain("手动触发");
    expect(manual.querySelector('[data-action="toggle"]')).toBeNull();
  });

  it("shows a run whose conversation has stopped as done, and its row opens that conversation", async () => {
    const [store, setStore] = createStore({ state: state() as any });
    setStore("state", "automationRuns", [
      { id: "automation-2", templateId: "c1", title: "站会", status: "running", detail: "Sent to chat and continuing in the current session", sessionId: "s9", createdAt: "", updatedAt: "" },
    ]);
    setStore("state", "sessions", [{ id: "s9", status: "running" }]);
    const openChat = vi.fn();
    const host = document.createElement("div");
    document.body.append(host);
    const dispose = render(() => <AutomationsPage state={store.state} client={{} as any} openChat={openChat} />, host);
    cleanups.push(() => (dispose(), host.remove()));
    (host.querySelector('[data-tab="history"]') as HTMLButtonElement).click();
    const row = () => host.querySelector('[data-run-id="automation-2"]') as HTMLElement;
    expect(row().dataset.status).toBe("running");
    expect(row().textContent).toContain("运行中");
    expect(row().textContent).toContain("已发送到对话，正在当前会话中继续");
    setStore("state", "sessions", [{ id: "s9", status: "idle" }]);
    await tick();
    expect(row().dataset.status).toBe("done");
    expect(row().textContent).toContain("已完成");
    (row().querySelector("button.auto-run__open") as HTMLButtonElement).click();
    expect(openChat).toHaveBeenCalledWith("s9");
  });

  it("runs a template and opens the conversation it started", async () => {
    const client = { runAutomationTemplate: vi.fn(async () => ({ currentSessionId: "s-new" })) };
    const { q, openChat } = mount(client);
    q<HTMLButtonElement>('[data-template-id="c1"] [data-action="run"]').click();
    await tick();
    expect(client.runAutomationTemplate).toHaveBeenCalledWith("c1");
    expect(openChat).toHaveBeenCalledWith("s-new");
  });

  it("shows a failed run's error and stays", async () => {
    const client = { runAutomationTemplate: vi.fn(async () => Promise.reject(new Error("automation template does not exist"))) };
    const { q, openChat } = mount(client);
    q<HTMLButtonElement>('[data-template-id="c1"] [data-action="run"]').click();
    await tick();
    expect(q('.auto-error').textContent).toBe("automation template does not exist");
    expect(openChat).not.toHaveBeenCalled();
  });

  it("deletes only after confirming", async () => {
    const client = { deleteAutomationTemplate: vi.fn(async () => state()) };
    const { q } = mount(client);
    q<HTMLButtonElement>('[data-template-id="c1"] [data-action="delete"]').click();
    expect(q('[role="alertdialog"]').textContent).toContain("确认删除「站会」吗？删除后无法恢复。");
    expect(client.deleteAutomationTemplate).not.toHaveBeenCalled();
    q<HTMLButtonElement>('[data-action="confirm-delete"]').click();
    await tick();
    expect(client.deleteAutomationTemplate).toHaveBeenCalledWith("c1");
  });

  it("checks the schedule as it is typed, keeps only the latest answer, and never saves a rejected one", async () => {
    const answers: Record<string, (v: Json) => void> = {};
    const client = {
      verifyCronExpression: vi.fn((expr: string) => new Promise((resolve) => (answers[expr] = resolve))),
      saveAutomationTemplate: vi.fn(async () => state()),
    };
    const { q, type } = mount(client);
    q<HTMLButtonElement>('[data-action="create"]').click();
    type("title", "站会");
    type("prompt", "总结");
    type("schedule", "* * *");
    type("schedule", "0 9 * * 1");
    expect(client.verifyCronExpression.mock.calls.map((c) => c[0])).toEqual(["* * *", "0 9 * * 1"]);
    answers["0 9 * * 1"]({ valid: true, nextRun: "2024-03-11T09:00:00-04:00", error: "" });
    await tick();
    answers["* * *"]({ valid: false, nextRun: "", error: "late answer" }); // older: dropped
    await tick();
    expect(q('[data-testid="cron-check"]').textContent).toMatch(/^✓ 合法，下次运行约 2024-03-1\d \d\d:00$/);

    type("schedule", "* * *");
    answers["* * *"]({ valid: false, nextRun: "", error: "expected exactly 5 fields, found 3: * * *" });
    await tick();
    q<HTMLButtonElement>('[data-action="save"]').click();
    await tick();
    expect(q(".auto-editor .error").textContent).toBe("cron 表达式不合法：需要 5 个字段，实际 3 个：* * *");
    expect(client.saveAutomationTemplate).not.toHaveBeenCalled();

    q<HTMLButtonElement>(".auto-quick button:nth-child(2)").click(); // 工作日 18:00
    answers["0 18 * * 1-5"]({ valid: true, nextRun: "", error: "" });
    await tick();
    q<HTMLButtonElement>('[data-action="save"]').click();
    await tick();
    expect(client.saveAutomationTemplate).toHaveBeenCalledWith({
      originalId: "",
      title: "站会",
      description: "",
      prompt: "总结",
      schedule: "0 18 * * 1-5",
      enabled: true,
      workspacePath: "",
    });
    expect(document.querySelector(".auto-editor")).toBeNull();
  });

  it.each([
    ["title", "", "请填写模板标题"],
    ["prompt", "", "请填写提示词"],
  ])("refuses a blank %s", async (field, value, message) => {
    const client = { verifyCronExpression: vi.fn(async () => ({ valid: true })), saveAutomationTemplate: vi.fn() };
    const { q, type } = mount(client);
    q<HTMLButtonElement>('[data-template-id="c1"] [data-action="edit"]').click();
    expect(q(".auto-editor").textContent).toContain("编辑「站会」");
    type(field, value);
    q<HTMLButtonElement>('[data-action="save"]').click();
    await tick();
    expect(q(".auto-editor .error").textContent).toBe(message);
    expect(client.saveAutomationTemplate).not.toHaveBeenCalled();
    type(field, "补上了");
    await tick();
    expect(document.querySelector(".auto-editor .error"), "the complaint outlived the fix").toBeNull();
  });
});
