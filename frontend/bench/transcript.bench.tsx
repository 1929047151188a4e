// Transcript cost: first render of a long conversation, and main-thread time per
// streamed delta (a 200-per-second stream needs well under 5 ms each).
import { render } from "solid-js/web";
import { createStore, produce } from "solid-js/store";
import { bench, describe } from "vitest";
import { applyConversationDelta } from "../src/app/state";
import type { BootstrapState, Json } from "../src/bridge/state";
import { ChatPage } from "../src/pages/chat/ChatPage";

function conversation(n: number): BootstrapState {
  const messages: Json[] = [];
  for (let i = 0; i < n; i += 2) {
    messages.push({ id: `user-${i}`, role: "user", state: "completed", content: `问题 ${i}：这段代码为什么慢？` });
    messages.push({
      id: `assistant-${i}`,
      role: "assistant",
      state: "completed",
      items: [
        { id: `r-${i}`, kind: "reasoning", reasoning: "先看循环。", status: "completed" },
        { id: `t-${i}`, kind: "tool_call", toolName: "read_file", toolArgs: '{"path":"a.ts"}', toolResult: { status: "completed", output: "line\n".repeat(5) } },
        { id: `a-${i}`, kind: "agent_message", text: `回答 ${i}：\n\n- 一\n- **二**\n\n| a | b |\n|---|---|\n| 1 | 2 |`, status: "completed" },
      ],
    });
  }
  messages.push({ id: "assistant-live", role: "assistant", state: "streaming", items: [{ id: "live", kind: "agent_message", text: "", status: "streaming" }] });
  return {
    sessions: [{ id: "s1", workspacePath: "/w", title: "t" }],
    currentSessionId: "s1",
    activeWorkspace: "/w",
    models: [],
    prompts: [],
    messages,
  } as unknown as BootstrapState;
}

function mount(state: BootstrapState) {
  const [store, setStore] = createStore({ state });
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <ChatPage state={store.state} client={{}} sessionId="s1" />, host);
  return {
    setStore,
    dispose: () => {
      dispose();
      host.remove();
    },
  };
}

describe("transcript", () => {
  bench(
    "render 2,000 messages",
    () => {
      mount(conversation(2000)).dispose();
    },
    { iterations: 5 },
  );

  const live = mount(conversation(2000));
  let n = 0;
  bench("one streamed delta into a 2,000-message transcript", () => {
    live.setStore(
      "state",
      produce((s) => void applyConversationDelta(s, { messageId: "assistant-live", itemId: "live", deltaType: "text", delta: `词${n++} ` })),
    );
  });
});
