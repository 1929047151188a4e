// A flood of streamed deltas through the page's path: the desktop hands the page
// one script per frame, the delta queue applies it in one store update, and the
// transcript renders only the new text. Prints the figures the flood goals ask for:
// 10,000 deltas in 0.4 s (25 frames of 400) all shown within 1 s of the last, and
// 200 a second for a minute (about 3.3 per frame) never costing more than a frame;
// the burst again into a session of 2,000 messages, and the reply's end (its final
// render once it stops streaming). jsdom lays nothing out: layout and paint are
// measured in WebKit by bench/delta_flood_webkit.py.
import { render } from "solid-js/web";
import { createStore, produce } from "solid-js/store";
import { bench, describe } from "vitest";
import { createDeltaQueue } from "../src/app/deltas";
import { applyConversationDelta, type Delta } from "../src/app/state";
import type { BootstrapState, Json } from "../src/bridge/state";
import { ChatPage } from "../src/pages/chat/ChatPage";

// A session of `before` finished messages and the reply that streams.
function live(before = 0): BootstrapState {
  const messages: Json[] = [];
  for (let i = 0; i < before; i++)
    messages.push(
      i % 2
        ? { id: `a-${i}`, role: "assistant", state: "completed", items: [{ id: `t-${i}`, kind: "agent_message", text: `回答 ${i}：\n\n- 一\n- **二**`, status: "completed" }] }
        : { id: `u-${i}`, role: "user", state: "completed", content: `问题 ${i}` },
    );
  messages.push({ id: "m", role: "assistant", state: "streaming", items: [{ id: "live", kind: "agent_message", text: "", status: "streaming" }] });
  return {
    sessions: [{ id: "s1", workspacePath: "/w", title: "t" }],
    currentSessionId: "s1",
    activeWorkspace: "/w",
    models: [],
    prompts: [],
    messages,
  } as unknown as BootstrapState;
}

// Tokens of a reply: words, a paragraph break every 60, a code block now and then.
function token(i: number): string {
  if (i % 600 === 300) return "\n\n```ts\nconst x = 1;\n```\n\n";
  if (i % 60 === 59) return "。\n\n";
  return `词${i} `;
}

function run(total: number, perFrame: number, before = 0) {
  const [store, setStore] = createStore({ state: live(before) });
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <ChatPage state={store.state} client={{}} sessionId="s1" />, host);
  const tasks: (() => void)[] = [];
  const q = createDeltaQueue(
    (list) => setStore("state", produce((s) => list.forEach((d) => applyConversationDelta(s, d)))),
    (fn) => tasks.push(fn),
  );
  const frames: number[] = [];
  let sent = 0;
  let carry = 0;
  while (sent < total) {
    carry += perFrame;
    const n = Math.min(total - sent, Math.floor(carry));
    carry -= n;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) q.push({ messageId: "m", itemId: "live", deltaType: "text", delta: token(sent + i) } as Delta);
    while (tasks.length) tasks.shift()!();
    frames.push(performance.now() - t0);
    sent += n;
  }
  const shown = host.querySelector('[data-item-id="live"]')?.textContent ?? "";
  if (!shown.includes(`词${total - 2}`)) throw new Error("the last delta is not on screen");
  const t0 = performance.now();
  setStore("state", "messages", store.state.messages.length - 1, "items", 0, "status", "completed");
  const finishMs = performance.now() - t0;
  dispose();
  host.remove();
  const sorted = [...frames].sort((a, b) => a - b);
  return {
    frames: frames.length,
    totalMs: frames.reduce((a, b) => a + b, 0),
    maxMs: sorted[sorted.length - 1],
    p99Ms: sorted[Math.floor(sorted.length * 0.99)],
    lastFrameMs: frames[frames.length - 1],
    finishMs,
  };
}

const fmt = (r: ReturnType<typeof run>) =>
  `${r.frames} frames, page work ${r.totalMs.toFixed(0)} ms in all, per frame max ${r.maxMs.toFixed(1)} ms, p99 ${r.p99Ms.toFixed(1)} ms, last ${r.lastFrameMs.toFixed(1)} ms, end of reply ${r.finishMs.toFixed(1)} ms`;

describe("delta flood", () => {
  bench("10,000 deltas in 0.4 s (400 per frame)", () => console.log("burst:", fmt(run(10_000, 400))), { iterations: 3 });
  bench("10,000 deltas in 0.4 s into a session of 2,000 messages", () => console.log("long:", fmt(run(10_000, 400, 2000))), {
    iterations: 3,
  });
  bench("200 deltas a second for a minute (3.33 per frame)", () => console.log("steady:", fmt(run(12_000, 200 / 60))), {
    iterations: 1,
  });
});
