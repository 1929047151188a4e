import { render } from "solid-js/web";
import { createStore, produce } from "solid-js/store";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyConversationDelta } from "../../app/state";
import type { BootstrapState, Json } from "../../bridge/state";
import { ChatPage } from "./ChatPage";
import { fakeClient } from "../../bridge/fakeClient";

const tick = () => new Promise((r) => setTimeout(r, 0));

function baseState(messages: Json[], extra: Json = {}): BootstrapState {
  return {
    sessions: [{ id: "s1", workspace: "/w", title: "t", running: false }],
    currentSessionId: "s1",
    activeWorkspace: "/w",
    models: [{ name: "m", active: true }],
    reasoningLevel: "off",
    prompts: [],
    messages,
    ...extra,
  } as unknown as BootstrapState;
}

function mount(initial: BootstrapState, client: Json, onFilesChanged?: () => void) {
  const [store, setStore] = createStore<{ state: BootstrapState }>({ state: initial });
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <ChatPage state={store.state} client={fakeClient(client)} sessionId="s1" onFilesChanged={onFilesChanged} />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  return { host, setStore };
}

const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  vi.useRealTimers();
});

const fitting = async (model: string) => ({ model_name: model, estimated_tokens: 3, max_input_tokens: 1000 });

describe("transcript", () => {
  it("streams deltas into the one item they name without rebuilding the others", async () => {
    const messages = [
      { id: "user-1", role: "user", content: "你好", state: "completed" },
      {
        id: "assistant-1",
        role: "assistant",
        state: "streaming",
        items: [
          { id: "r1", kind: "reasoning", reasoning: "想", status: "completed" },
          { id: "a1", kind: "agent_message", text: "Hel", status: "streaming" },
        ],
      },
    ];
    const { host, setStore } = mount(baseState(messages), {});
    const userNode = host.querySelector('[data-message-id="user-1"]');
    const reasoningNode = host.querySelector('[data-item-id="r1"]');
    const apply = (d: Json) => setStore("state", produce((s) => void applyConversationDelta(s, d)));
    apply({ messageId: "assistant-1", itemId: "a1", deltaType: "text", delta: "lo **world**" });
    apply({
      messageId: "assistant-1",
      item: { id: "t1", kind: "tool_call", toolName: "read_file", toolArgs: '{"path":"a.txt"}', toolResult: { status: "failed", error: "no such file" } },
    });
    // Streamed text shows on a later frame when it comes right after the last showing.
    await vi.waitFor(() => expect(host.querySelector('[data-item-id="a1"] strong')?.textContent).toBe("world"));
    expect(host.querySelector('[data-item-id="a1"]')?.textContent).toBe("Hello world");
    expect(host.querySelector('[data-message-id="user-1"]')).toBe(userNode);
    expect(host.querySelector('[data-item-id="r1"]')).toBe(reasoningNode);
    const tool = host.querySelector('[data-item-id="t1"]')!;
    expect(tool.querySelector(".tool-call__args")?.textContent).toBe('{"path":"a.txt"}');
    expect(tool.querySelector(".tool-call__error")?.textContent).toBe("no such file");
  });

  it("offers a retry on a failed reply and shows the bridge's error when it fails", async () => {
    const resumeFailedTurn = vi.fn(async () => {
      throw new Error("runtime core unavailable");
    });
    const { host } = mount(
      baseState([{ id: "assistant-1", role: "assistant", state: "failed", content: "", items: [{ id: "s", kind: "status", level: "error", text: "请求失败" }] }]),
      { resumeFailedTurn, composerInputBudget: fitting },
    );
    expect(host.querySelector('.status-line[data-level="error"]')?.textContent).toBe("请求失败");
    (host.querySelector(".message__error button") as HTMLButtonElement).click();
    await tick();
    expect(resumeFailedTurn).toHaveBeenCalledWith("s1");
    expect(host.querySelector(".message__error .error-text")?.textContent).toBe("runtime core unavailable");
  });
});

describe("rollback", () => {
  const turns = [
    { id: "user-1", role: "user", content: "第一件事", state: "completed" },
    { id: "assistant-1", role: "assistant", state: "completed", content: "好" },
    { id: "user-2", role: "user", content: "第二件事", state: "completed" },
    { id: "assistant-2", role: "assistant", state: "completed", content: "好" },
  ];
  const rollbackOf = (host: HTMLElement, id: string) => host.querySelector(`[data-message-id="${id}"] [data-action="rollback"]`) as HTMLButtonElement | null;

  it("rolls the session back to before the user message it is asked on, once confirmed", async () => {
    const rollbackChatTurn = vi.fn(async () => ({}));
    const filesChanged = vi.fn();
    const { host } = mount(baseState(turns), { rollbackChatTurn, composerInputBudget: fitting }, filesChanged);
    // Only the user's messages offer it.
    expect(rollbackOf(host, "assistant-1")).toBeNull();
    rollbackOf(host, "user-2")!.click();
    await tick();
    expect(rollbackChatTurn).not.toHaveBeenCalled();
    (host.querySelector('[data-message-id="user-2"] [data-action="confirm-rollback"]') as HTMLButtonElement).click();
    await tick();
    expect(rollbackChatTurn).toHaveBeenCalledWith("s1", "user-2");
    expect(host.querySelector('[data-message-id="user-2"] [data-action="confirm-rollback"]')).toBeNull();
    // The restored files reach the git views.
    expect(filesChanged).toHaveBeenCalledTimes(1);
  });

  it("cannot start while a turn runs, and keeps the confirmation with the error when it fails", async () => {
    const rollbackChatTurn = vi.fn(async () => {
      throw new Error("这轮文件变更缺少安全回退快照，无法回退");
    });
    const filesChanged = vi.fn();
    const { host, setStore } = mount(
      baseState(turns, { sessions: [{ id: "s1", workspace: "/w", running: true }] }),
      { rollbackChatTurn, composerInputBudget: fitting },
      filesChanged,
    );
    expect(rollbackOf(host, "user-1")!.disabled).toBe(true);
    setStore("state", "sessions", 0, "running", false);
    rollbackOf(host, "user-1")!.click();
    await tick();
    (host.querySelector('[data-message-id="user-1"] [data-action="confirm-rollback"]') as HTMLButtonElement).click();
    await tick();
    expect(host.querySelector('[data-message-id="user-1"] .message__rollback .error-text')?.textContent).toBe("这轮文件变更缺少安全回退快照，无法回退");
    expect(host.querySelector('[data-message-id="user-1"] [data-action="confirm-rollback"]')).not.toBeNull();
    expect(filesChanged).not.toHaveBeenCalled();
  });
});

describe("prompt cards", () => {
  const waiting = (prompt: Json) =>
    baseState([{ id: "assistant-1", role: "assistant", state: "waiting", items: [] }], {
      prompts: [{ assistantMessageId: "assistant-1", status: "pending", sessionId: "s1", ...prompt }],
    });

  it.each([["accept"], ["acceptForSession"], ["decline"]])("approval answers %s", async (token) => {
    const resolvePrompt = vi.fn(async () => ({}));
    const { host } = mount(waiting({ id: "p1", kind: "approval", title: "运行命令", diff: "+x", diffPath: "a.txt" }), { resolvePrompt });
    expect(host.querySelector(".prompt-card pre.diff")?.textContent).toBe("+x");
    (host.querySelector(`[data-decision="${token}"]`) as HTMLButtonElement).click();
    await tick();
    expect(resolvePrompt).toHaveBeenCalledWith("p1", token, "");
  });

  it("sends the chosen answers of a question card, and keeps the card with the error when that fails", async () => {
    const resolvePrompt = vi.fn(async () => {
      throw new Error("runtime gateway is not available");
    });
    const { host } = mount(
      waiting({
        id: "p2",
        kind: "request_user_input",
        callId: "call-9",
        questions: [
          { id: "q1", header: "范围", question: "改哪里？", options: [{ label: "全部" }, { label: "部分" }] },
          { id: "", question: "备注？" },
        ],
      }),
      { resolvePrompt },
    );
    const submit = () => (host.querySelector('.prompt-card button[type="submit"]') as HTMLButtonElement).click();
    submit();
    await tick();
    expect(resolvePrompt).not.toHaveBeenCalled();
    expect(host.querySelector(".prompt-card .error-text")?.textContent).toBe("请先回答问题");
    const radios = host.querySelectorAll<HTMLInputElement>('fieldset[data-question-id="q1"] input[type="radio"]');
    radios[1].click();
    const note = host.querySelector<HTMLInputElement>('fieldset[data-question-id="call-9"] .option-text')!;
    note.value = "小心";
    note.dispatchEvent(new Event("input", { bubbles: true }));
    submit();
    await tick();
    expect(resolvePrompt).toHaveBeenCalledWith("p2", "accept", '{"answers":{"q1":{"answers":["部分"]},"call-9":{"answers":["小心"]}}}');
    expect(host.querySelector(".prompt-card .error-text")?.textContent).toBe("runtime gateway is not available");
  });
});

describe("composer", () => {
  const type = (host: HTMLElement, text: string) => {
    const ta = host.querySelector("textarea")!;
    ta.value = text;
    ta.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const sendButton = (host: HTMLElement) => host.querySelector(".composer__send") as HTMLButtonElement;

  it("sends text, attachments and level in the bound order once the budget fits, then clears", async () => {
    vi.useFakeTimers();
    const sendChat = vi.fn(async () => ({}));
    const openAttachmentDialog = vi.fn(async () => ({ paths: ["/w/a.png", "/w/a.png", "/w/b.txt"], cancelled: false }));
    const { host } = mount(baseState([]), { sendChat, openAttachmentDialog, composerInputBudget: vi.fn(fitting) });
    type(host, "做点事");
    expect(sendButton(host).disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(sendButton(host).disabled).toBe(false);
    (host.querySelector(".composer__attach") as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.querySelectorAll(".composer__attachments li")).toHaveLength(2);
    const select = host.querySelector("select")!;
    select.value = "high";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    sendButton(host).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(sendChat).toHaveBeenCalledWith("s1", "/w", "做点事", ["/w/a.png", "/w/b.txt"], "high");
    expect(host.querySelector("textarea")!.value).toBe("");
    expect(host.querySelectorAll(".composer__attachments li")).toHaveLength(0);
  });

  it.each([
    ["over the limit", async () => ({ model_name: "m", estimated_tokens: 9, max_input_tokens: 5 }), "输入超出模型上限"],
    ["bridge failure", async () => Promise.reject(new Error("not implemented")), "not implemented"],
  ])("blocks sending when %s", async (_n, budget, note) => {
    vi.useFakeTimers();
    const sendChat = vi.fn(async () => ({}));
    const { host } = mount(baseState([]), { sendChat, composerInputBudget: budget });
    type(host, "x");
    await vi.advanceTimersByTimeAsync(200);
    expect(host.querySelector(".composer__note")?.textContent).toBe(note);
    sendButton(host).click();
    host.querySelector("textarea")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(sendChat).not.toHaveBeenCalled();
  });

  // Enter right after typing (the first message after start-up, too) must not be lost
  // while the estimate is on its way, nor sneak past a refusal.
  it.each([
    ["fits", fitting, 1],
    ["is over the limit", async () => ({ model_name: "m", estimated_tokens: 9, max_input_tokens: 5 }), 0],
  ])("Enter before the estimate arrives sends once it %s", async (_n, budget, sends) => {
    vi.useFakeTimers();
    const sendChat = vi.fn(async () => ({}));
    const { host } = mount(baseState([]), { sendChat, composerInputBudget: budget });
    type(host, "马上发送");
    host.querySelector("textarea")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(sendChat).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    expect(sendChat).toHaveBeenCalledTimes(sends);
    if (sends) expect(sendChat).toHaveBeenCalledWith("s1", "/w", "马上发送", [], "off");
  });

  it("keeps the draft and shows the error when the send fails; stop cancels a running session", async () => {
    vi.useFakeTimers();
    const sendChat = vi.fn(async () => Promise.reject(new Error("会话不存在")));
    const cancelSession = vi.fn(async () => ({}));
    const { host, setStore } = mount(baseState([]), { sendChat, cancelSession, composerInputBudget: fitting });
    type(host, "保留我");
    await vi.advanceTimersByTimeAsync(200);
    host.querySelector("textarea")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.querySelector("textarea")!.value).toBe("保留我");
    expect(host.querySelector(".composer .error-text")?.textContent).toBe("会话不存在");
    setStore("state", "sessions", 0, "running", true);
    expect(sendButton(host)).toBeNull();
    (host.querySelector(".composer__stop") as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(cancelSession).toHaveBeenCalledWith("s1");
  });
});
