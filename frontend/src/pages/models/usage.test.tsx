import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { describe, expect, it } from "vitest";
import type { subscribe } from "../../bridge/runtime";
import { UsageDisplay } from "./ComposerTools";
import { displayedUsage, followUsage } from "./usage";

// Stands in for the desktop's event stream: the test hands each report to the listener.
function reports() {
  let handler: ((ev: { data: unknown }) => void) | null = null;
  const listen = ((_name: string, h: (ev: { data: unknown }) => void) => {
    handler = h;
    return () => (handler = null);
  }) as unknown as typeof subscribe;
  return { listen, send: (data: unknown) => handler?.({ data }), listening: () => handler !== null };
}

const shown = (el: HTMLElement) => el.querySelector("[data-testid=usage-display]")?.textContent ?? null;

describe("displayed usage", () => {
  it("keeps the displayed session's counts when the composer goes away and comes back", () => {
    const [viewed] = createSignal("s1");
    const events = reports();
    const off = followUsage(viewed, events.listen);
    const host = document.createElement("div");
    let unmount = render(() => <UsageDisplay sessionId="s1" />, host);
    events.send({ sessionId: "s1", promptTokens: 1202, completionTokens: 2, totalTokens: 1204, lastPromptTokens: 1202 });
    expect(shown(host)).toBe("上下文 1202输入 1202 / 输出 2");

    // Settings, then the chat again: the composer is made anew.
    unmount();
    unmount = render(() => <UsageDisplay sessionId="s1" />, host);
    expect(shown(host)).toBe("上下文 1202输入 1202 / 输出 2");
    unmount();
    off();
    expect(events.listening()).toBe(false);
  });

  it("mixes no other session's report into the displayed one's", () => {
    const [viewed, setViewed] = createSignal("a");
    const events = reports();
    const off = followUsage(viewed, events.listen);
    events.send({ sessionId: "a", promptTokens: 10, completionTokens: 1, totalTokens: 11 });
    events.send({ sessionId: "b", promptTokens: 99, completionTokens: 9, totalTokens: 108 });
    expect(displayedUsage("a")?.promptTokens).toBe(10);
    expect(displayedUsage("b")).toBeNull();

    // Viewing b, its reports start from nothing and a's are no longer shown.
    setViewed("b");
    events.send({ sessionId: "b", promptTokens: 5, completionTokens: 0, totalTokens: 5 });
    expect(displayedUsage("b")?.promptTokens).toBe(5);
    expect(displayedUsage("a")).toBeNull();
    events.send({ sessionId: "", promptTokens: 7 });
    expect(displayedUsage("b")?.promptTokens).toBe(5);
    off();
  });
});
