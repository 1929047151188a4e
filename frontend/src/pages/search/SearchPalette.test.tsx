import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SearchPalette } from "./SearchPalette";
import type { PaletteHit } from "./search";

// The chat whose title holds the first letter, and the message only the whole words find.
const answers: Record<string, PaletteHit[]> = {
  l: [
    { kind: "session", id: "session:log", title: "Ship's log", sessionId: "log" },
    { kind: "message", id: "message:log:m1", title: "Ship's log", sessionId: "log", messageId: "m1" },
  ],
  "lighthouse ledger": [{ kind: "message", id: "message:log:m6", title: "Ship's log", sessionId: "log", messageId: "m6" }],
};

function mount() {
  const chosen: string[] = [];
  const globalSearch = vi.fn(async (q: string) => ({ hits: answers[q] ?? [] }));
  const el = document.createElement("div");
  document.body.append(el);
  const dispose = render(
    () => (
      <SearchPalette
        client={{ globalSearch } as any}
        captures={() => []}
        entries={[]}
        onChooseHit={(h) => chosen.push(h.id)}
        onChooseEntry={() => {}}
        onClose={() => {}}
      />
    ),
    el,
  );
  const input = el.querySelector("input") as HTMLInputElement;
  const type = (text: string) => {
    input.value = text;
    input.dispatchEvent(new InputEvent("input", { bubbles: true }));
  };
  const press = (key: string) => input.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  const shown = () => [...el.querySelectorAll(".search-hit")].map((h) => (h as HTMLElement).dataset.hitId);
  return { chosen, globalSearch, type, press, shown, dispose };
}

describe("the search palette's Enter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("chooses among the typed query's hits even when it comes before they are shown", async () => {
    const p = mount();
    p.type("l");
    await vi.advanceTimersByTimeAsync(200);
    expect(p.shown()).toEqual(["session:log", "message:log:m1"]);
    // The rest typed and Enter pressed within the search's delay: the first letter's hits are still on screen.
    p.type("lighthouse ledger");
    p.press("ArrowDown");
    p.press("ArrowUp");
    p.press("Enter");
    expect(p.chosen).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.globalSearch).toHaveBeenLastCalledWith("lighthouse ledger");
    expect(p.chosen).toEqual(["message:log:m6"]);
    // Its own delay passing later searches nothing more.
    await vi.advanceTimersByTimeAsync(500);
    expect(p.globalSearch).toHaveBeenCalledTimes(2);
    p.dispose();
  });

  it("chooses the selected hit at once when the hits shown answer the query", async () => {
    const p = mount();
    p.type("l");
    await vi.advanceTimersByTimeAsync(200);
    p.press("ArrowDown");
    p.press("Enter");
    expect(p.chosen).toEqual(["message:log:m1"]);
    p.dispose();
  });

  it("chooses nothing when the palette closes or the query changes before the answer", async () => {
    let release: () => void = () => {};
    const p = mount();
    p.globalSearch.mockImplementation((q: string) => new Promise((r) => (release = () => r({ hits: answers[q] ?? [] }))));
    p.type("lighthouse ledger");
    p.press("Enter");
    p.type("l");
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.chosen).toEqual([]);

    p.type("lighthouse ledger");
    await vi.advanceTimersByTimeAsync(0);
    p.press("Enter");
    p.dispose();
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.chosen).toEqual([]);
  });
});
