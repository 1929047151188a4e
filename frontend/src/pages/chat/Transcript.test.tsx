import { render } from "solid-js/web";
import { createStore, produce, reconcile } from "solid-js/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyConversationDelta } from "../../app/state";
import { install, isInterface } from "../../i18n/translate";
import type { Json } from "../../bridge/state";
import { Transcript } from "./Transcript";
import { renderMarkdown } from "./markdown";
import { revealMessage, revealRequest } from "./reveal";

// jsdom lays nothing out: a small stand-in gives the transcript a 600 px view,
// messages 100 px tall plus a pixel per character, 12 px apart, and a scroll
// position clamped to the content, so that the window and the scroll rules run.
const VIEW = 600;
const GAP = 12;
const px = (v: string) => parseFloat(v) || 0;
// A streaming reply's row takes the height it is given (see `.message--live`).
const heightOf = (el: Element) => px((el as HTMLElement).style.height) || 100 + (el.textContent?.length ?? 0);
const listOf = (el: Element) => el.querySelector<HTMLElement>(":scope > .transcript__list");
function contentHeight(scroller: Element): number {
  const list = listOf(scroller);
  if (!list) return 0;
  const kids = [...list.children];
  return px(list.style.paddingTop) + px(list.style.paddingBottom) + kids.reduce((a, k) => a + heightOf(k), 0) + Math.max(0, kids.length - 1) * GAP;
}
// Where an article starts inside the scrolled content.
function topOf(article: Element): number {
  const list = article.parentElement!;
  let y = px(list.style.paddingTop);
  for (const k of list.children) {
    if (k === article) return y;
    y += heightOf(k) + GAP;
  }
  throw new Error("not in the list");
}

const scrollTops = new WeakMap<Element, number>();
const isScroller = (el: Element) => el.classList.contains("transcript");
const fakes: PropertyDescriptorMap = {
  offsetHeight: {
    configurable: true,
    get(this: HTMLElement) {
      if (this.matches(".message__body")) return 100 + (this.textContent?.length ?? 0);
      return this.matches("article.message") ? heightOf(this) : 0;
    },
  },
  clientHeight: { configurable: true, get(this: HTMLElement) { return isScroller(this) ? VIEW : 0; } },
  scrollHeight: { configurable: true, get(this: HTMLElement) { return isScroller(this) ? Math.max(VIEW, contentHeight(this)) : 0; } },
  scrollTop: {
    configurable: true,
    get(this: HTMLElement) {
      return scrollTops.get(this) ?? 0;
    },
    set(this: HTMLElement, v: number) {
      scrollTops.set(this, Math.min(Math.max(0, this.scrollHeight - this.clientHeight), Math.max(0, v)));
    },
  },
};

// Resize observers the test fires by hand, as the browser would after a layout.
let observed: Array<() => void> = [];
class FakeResizeObserver {
  constructor(private cb: () => void) {
    observed.push(this.fire);
  }
  observe() {}
  unobserve() {}
  disconnect() {
    observed = observed.filter((f) => f !== this.fire);
  }
  private fire = () => this.cb();
}
const layoutChanged = () => observed.forEach((f) => f());

// The page's clock: each reading is a frame and more after the last, so streamed text
// shows on every change, unless a test holds it.
let clock = 0;
let held = false;
const frame = () => new Promise((r) => setTimeout(r, 0));

const cleanups: Array<() => void> = [];
beforeEach(() => {
  Object.defineProperties(HTMLElement.prototype, fakes);
  (globalThis as any).ResizeObserver = FakeResizeObserver;
  (globalThis as any).requestAnimationFrame = (fn: () => void) => setTimeout(fn, 0);
  (globalThis as any).cancelAnimationFrame = (id: any) => clearTimeout(id);
  held = false;
  vi.spyOn(performance, "now").mockImplementation(() => (held ? clock : (clock += 40)));
});
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  for (const name of Object.keys(fakes)) delete (HTMLElement.prototype as any)[name];
  delete (globalThis as any).ResizeObserver;
  delete (globalThis as any).cancelAnimationFrame;
  vi.restoreAllMocks();
  observed = [];
});

function conversation(n: number, last: Json = {}): Json[] {
  const out: Json[] = [];
  for (let i = 0; i < n - 1; i++)
    out.push(i % 2 ? { id: `m${i}`, role: "assistant", state: "completed", content: `回答 ${i}` } : { id: `m${i}`, role: "user", state: "completed", content: `问题 ${i}` });
  out.push({ id: `m${n - 1}`, role: "assistant", state: "streaming", items: [{ id: "live", kind: "agent_message", text: "", status: "streaming" }], ...last });
  return out;
}

function mount(messages: Json[]) {
  const [store, setStore] = createStore({ messages });
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(
    () => <Transcript messages={store.messages} prompts={[]} resolve={async () => ({})} retry={async () => ({})} errorText={String} />,
    host,
  );
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const scroller = host.querySelector<HTMLElement>(".transcript")!;
  const ids = () => [...host.querySelectorAll<HTMLElement>("article.message")].map((a) => a.dataset.messageId);
  // The user's own move: a turn of the wheel, then the scroll it makes.
  const scrollTo = (y: number) => {
    scroller.dispatchEvent(new Event("wheel"));
    scroller.scrollTop = y;
    scroller.dispatchEvent(new Event("scroll"));
  };
  const stream = (text: string) =>
    setStore(produce((s) => void applyConversationDelta(s as any, { messageId: s.messages[s.messages.length - 1].id, itemId: "live", deltaType: "text", delta: text })));
  const atBottom = () => scroller.scrollTop === scroller.scrollHeight - VIEW;
  return { host, scroller, setStore, ids, scrollTo, stream, atBottom };
}

describe("long transcript", () => {
  it("holds only the messages around the view, opens at the newest and follows the stream there", () => {
    const t = mount(conversation(2000));
    layoutChanged();
    const shown = t.ids();
    expect(shown).toContain("m1999");
    expect(shown).not.toContain("m0");
    expect(shown.length).toBeLessThan(60);
    // The padding stands for the messages left out, so the scroll range is the whole conversation's.
    expect(t.scroller.scrollHeight).toBeGreaterThan(1999 * (100 + GAP));
    expect(t.atBottom()).toBe(true);

    t.stream("第一段。\n\n第二段".repeat(20));
    layoutChanged();
    expect(t.host.querySelector('[data-item-id="live"]')?.textContent).toContain("第二段");
    expect(t.atBottom()).toBe(true);

    // The browser reports that scroll to the end only after more text came in.
    t.stream("又一段。".repeat(40));
    t.scroller.dispatchEvent(new Event("scroll"));
    layoutChanged();
    expect(t.atBottom()).toBe(true);
  });

  it("shows older messages as the user scrolls up, and keeps their place while the reply grows", async () => {
    const t = mount(conversation(2000));
    layoutChanged();
    t.scrollTo(0);
    expect(t.ids()).toContain("m0");
    expect(t.ids()).not.toContain("m1999");

    t.scrollTo(100_000);
    await new Promise((r) => setTimeout(r, 0));
    layoutChanged();
    const at = t.scroller.scrollTop;
    const first = [...t.host.querySelectorAll("article.message")].find((a) => topOf(a) + heightOf(a) > at)!;
    const offset = topOf(first) - at;

    t.stream("新的一行。".repeat(50));
    // A message above the view changes size: the one at the top of the view does not move.
    t.setStore("messages", Number(first.getAttribute("data-message-id")!.slice(1)) - 1, "content", "变长了".repeat(100));
    layoutChanged();
    const again = t.host.querySelector(`[data-message-id="${first.getAttribute("data-message-id")}"]`)!;
    expect(topOf(again) - t.scroller.scrollTop).toBe(offset);
    expect(t.atBottom()).toBe(false);

    // Back at the end it follows again.
    t.scrollTo(t.scroller.scrollHeight);
    await new Promise((r) => setTimeout(r, 0));
    layoutChanged();
    t.stream("更多。".repeat(50));
    layoutChanged();
    expect(t.ids()).toContain("m1999");
    expect(t.atBottom()).toBe(true);
  });

  // The browser clamps the view when the content shrinks (an ended reply's room, a settled
  // card); the content may grow again before the scroll event is handled.
  it("stays at the end when the browser moves the view up itself, and only the user's move lets go", async () => {
    const t = mount(conversation(40));
    layoutChanged();
    expect(t.atBottom()).toBe(true);

    t.scroller.scrollTop = t.scroller.scrollTop - 300;
    t.stream("新的一行。".repeat(40));
    t.scroller.dispatchEvent(new Event("scroll"));
    expect(t.atBottom()).toBe(true);
    t.setStore("messages", (ms) => [...ms, { id: "m40", role: "user", state: "completed", content: "重试" }]);
    await frame();
    layoutChanged();
    expect(t.ids()).toContain("m40");
    expect(t.atBottom()).toBe(true);

    // The user's hand lets go of the end, even by a few pixels, and takes it again at the end.
    for (const by of [300, 10]) {
      t.scrollTo(t.scroller.scrollHeight);
      await frame();
      layoutChanged();
      const at = t.scroller.scrollTop;
      t.scrollTo(at - by);
      t.stream("更多。".repeat(40));
      layoutChanged();
      expect(t.scroller.scrollTop).toBe(at - by);
    }
    t.scrollTo(t.scroller.scrollHeight);
    t.stream("最后。".repeat(40));
    layoutChanged();
    expect(t.atBottom()).toBe(true);

    // PageUp with the focus on the page; the same key typed in the composer moves nothing by hand.
    const box = document.body.appendChild(document.createElement("textarea"));
    cleanups.push(() => box.remove());
    for (const [target, lets] of [[box, false], [document.body, true]] as const) {
      t.scrollTo(t.scroller.scrollHeight);
      await frame();
      layoutChanged();
      await new Promise((r) => setTimeout(r, 0));
      clock += 5000; // the wheel that took the view to the end is long past
      target.dispatchEvent(new KeyboardEvent("keydown", { key: "PageUp", bubbles: true }));
      t.scroller.scrollTop = t.scroller.scrollTop - 200;
      t.scroller.dispatchEvent(new Event("scroll"));
      expect(t.atBottom()).toBe(!lets);
    }
  });

  it.each([
    ["stopped", "已停止生成", "warning", false],
    ["declined", "已拒绝", "warning", false],
    ["error", "请求失败：网络中断", "error", true],
  ])("a reply ended by %s reads as what happened", (type, text, level, alarm) => {
    const tool = { id: "t", kind: "tool_call", toolName: "demo.echo", status: "failed", approval: { state: type === "declined" ? "denied" : "approved" } };
    const status = { id: type === "error" ? "s" : `turn-${type}`, kind: "status", level, text };
    const t = mount(conversation(3, { state: "failed", items: [tool, status], runtimeEvents: [{ type: "workspace", title: "正在确认工作区" }] }));
    layoutChanged();
    const last = t.host.querySelector('[data-message-id="m2"]')!;
    expect(last.querySelector(".status-line")?.textContent).toBe(text);
    expect(last.querySelector(".tool-call .badge")?.textContent).toBe(type === "declined" ? "已拒绝" : "失败");
    expect(last.querySelector(".message__error button")?.textContent?.trim()).toBe("重试");
    expect(last.textContent?.includes("回复未完成")).toBe(alarm);
    expect(last.querySelector('[role="alert"]') !== null).toBe(alarm);
  });

  it("offers the retry of a failed last reply, and opens another conversation at its end", () => {
    const t = mount(conversation(2000, { state: "failed", items: [{ id: "s", kind: "status", level: "error", text: "请求失败" }] }));
    layoutChanged();
    expect(t.host.querySelector('[data-message-id="m1999"] .message__error button')).not.toBeNull();
    expect(t.host.querySelectorAll(".message__error button")).toHaveLength(1);

    t.scrollTo(0);
    t.setStore("messages", conversation(500).map((m) => ({ ...m, id: `other-${m.id}` })));
    layoutChanged();
    expect(t.ids()).toContain("other-m499");
    expect(t.ids()).not.toContain("other-m0");
    expect(t.atBottom()).toBe(true);
  });
});

describe("a message asked for", () => {
  it("is brought into view from far back, marked and focused, and the view stays there as the reply streams", async () => {
    const t = mount(conversation(2000));
    layoutChanged();
    expect(t.ids()).not.toContain("m40");
    revealMessage("m40");
    layoutChanged();
    await frame();
    const found = t.host.querySelector<HTMLElement>('[data-message-id="m40"]');
    expect(found).not.toBeNull();
    expect(found!.classList.contains("message--found")).toBe(true);
    expect(document.activeElement).toBe(found);
    const y = t.scroller.scrollTop;
    expect(topOf(found!) - y).toBeGreaterThanOrEqual(0);
    expect(topOf(found!) - y).toBeLessThan(VIEW);
    t.stream("更多内容".repeat(30));
    layoutChanged();
    expect(t.scroller.scrollTop).toBe(y);
    expect(revealRequest()).toBe("");
  });

  it("keeps its place and its mark through refreshes of the same conversation that come after the jump", async () => {
    const done = conversation(160, { state: "completed", items: [] });
    const t = mount(done);
    layoutChanged();
    revealMessage("m6");
    layoutChanged();
    await frame();
    const y = t.scroller.scrollTop;
    expect(t.host.querySelector(".message--found")?.getAttribute("data-message-id")).toBe("m6");
    // The shell sends the whole state again, as the app applies it: a new list, new records, the same ids.
    for (let i = 0; i < 3; i++) {
      t.setStore("messages", reconcile(structuredClone(done), { key: "id", merge: false }));
      layoutChanged();
      await frame();
    }
    const found = t.host.querySelector<HTMLElement>(".message--found");
    expect(found?.getAttribute("data-message-id")).toBe("m6");
    expect(t.scroller.scrollTop).toBe(y);
    expect(topOf(found!) - y).toBeGreaterThanOrEqual(0);
    expect(topOf(found!) - y).toBeLessThan(VIEW);
    expect(t.atBottom()).toBe(false);
  });

  it("waits for the conversation that holds it, and the mark goes with another conversation", async () => {
    const t = mount(conversation(30));
    layoutChanged();
    revealMessage("x5");
    await frame();
    expect(t.host.querySelector(".message--found")).toBeNull();
    expect(t.atBottom()).toBe(true);
    t.setStore("messages", conversation(500).map((m) => ({ ...m, id: "x" + m.id.slice(1) })));
    layoutChanged();
    await frame();
    expect(t.host.querySelector(".message--found")?.getAttribute("data-message-id")).toBe("x5");
    t.setStore("messages", conversation(20));
    layoutChanged();
    expect(t.host.querySelector(".message--found")).toBeNull();
    expect(t.atBottom()).toBe(true);
  });
});

describe("streamed reply", () => {
  it("grows its row a step at a time, the view following at the steps only, and gives the room back when it ends", async () => {
    const t = mount(conversation(30));
    const changed = async () => {
      await Promise.resolve(); // the row is fitted when the text's change is seen
      layoutChanged();
    };
    await changed();
    const row = () => t.host.querySelector<HTMLElement>('[data-message-id="m29"]')!;
    const body = () => row().querySelector<HTMLElement>(".message__body")!;
    const step = VIEW / 2;
    expect(row().classList.contains("message--live")).toBe(true);
    expect(px(row().style.height)).toBe(body().offsetHeight + step);
    expect(t.atBottom()).toBe(true);

    // Text that fits the room changes neither the row nor the scroll position.
    const room = row().style.height;
    const top = t.scroller.scrollTop;
    for (let i = 0; i < 5; i++) {
      t.stream("一二三四五六七八九十");
      await changed();
    }
    expect(row().style.height).toBe(room);
    expect(t.scroller.scrollTop).toBe(top);

    // Past the room's end the row takes another step and the view follows it.
    t.stream("长".repeat(step));
    await changed();
    expect(px(row().style.height)).toBe(body().offsetHeight + step);
    expect(t.scroller.scrollTop).toBeGreaterThan(top);
    expect(t.atBottom()).toBe(true);

    t.setStore("messages", 29, (m) => ({ ...m, state: "completed", items: [{ ...m.items[0], status: "completed" }] }));
    await changed();
    expect(row().classList.contains("message--live")).toBe(false);
    expect(row().style.height).toBe("");
    expect(t.atBottom()).toBe(true);
  });

  // A failure leaves the items' statuses as they were (a declined approval, a stopped turn).
  it.each(["failed", "completed"])("keeps no room below a %s reply whose items still read as streaming", async (state) => {
    const t = mount(conversation(4));
    const changed = async () => {
      await Promise.resolve();
      layoutChanged();
    };
    t.stream("部分回答");
    await changed();
    const row = () => t.host.querySelector<HTMLElement>('[data-message-id="m3"]')!;
    expect(row().classList.contains("message--live")).toBe(true);

    const tool = { id: "tool", kind: "tool_call", toolName: "shell", status: "streaming" };
    t.setStore("messages", 3, (m) => ({ ...m, state, items: [...m.items, tool] }));
    await changed();
    expect(row().classList.contains("message--live")).toBe(false);
    expect(row().style.height).toBe("");
    expect(row().querySelector('[data-item-id="tool"] .badge')).toBeNull();
    expect(row().querySelector('[data-item-id="live"] .markdown')!.textContent).toContain("部分回答");
    expect(t.atBottom()).toBe(true);
  });

  // The browser reports a size after layout; the reply may end before the frame that reads it.
  it("gives the room back for good when the reply ends between a size change and the next frame", async () => {
    const t = mount(conversation(4));
    t.stream("部分回答");
    await Promise.resolve();
    layoutChanged();
    await frame();
    const row = () => t.host.querySelector<HTMLElement>('[data-message-id="m3"]')!;
    expect(row().classList.contains("message--live")).toBe(true);

    t.stream("更多的回答");
    layoutChanged();
    t.setStore("messages", 3, "state", "failed");
    await frame();
    await frame();
    expect(row().classList.contains("message--live")).toBe(false);
    expect(row().style.height).toBe("");
  });

  it("shows streamed text at most every other frame, the newest when it does, and the whole text at once when it ends", async () => {
    const t = mount(conversation(2));
    const text = () => t.host.querySelector('[data-item-id="live"] .markdown')!.textContent;
    held = true;
    t.stream("一");
    expect(text()).toBe("");
    await frame();
    expect(text()).toBe(""); // a frame later is still too soon
    t.stream("二");
    clock += 25;
    await frame();
    expect(text()).toBe("一二");
    t.stream("三");
    expect(text()).toBe("一二");
    t.setStore("messages", 1, "items", 0, "status", "completed");
    expect(text()).toBe("一二三");
    // The frame it waited for no longer renders the finished text again.
    const shown = t.host.querySelector('[data-item-id="live"] .markdown p');
    clock += 100;
    await frame();
    expect(t.host.querySelector('[data-item-id="live"] .markdown p')).toBe(shown);
    expect(text()).toBe("一二三");
  });

  it("keeps the nodes of finished blocks while it streams and once it ends, and leaves its text untranslated", () => {
    const t = mount(conversation(2));
    t.stream("第一段 **粗**。\n\n第二段。\n");
    const md = () => t.host.querySelector('[data-item-id="live"] .markdown')!;
    const first = md().querySelector("p")!;
    t.stream("\n```ts\nconst a = 1;\n```\n\n第三段");
    expect(md().querySelector("p")).toBe(first);
    t.setStore("messages", 1, "items", 0, "status", "completed");
    expect(md().querySelector("p")).toBe(first);
    expect([...md().querySelectorAll("p")].map((p) => p.textContent)).toEqual(["第一段 粗。", "第二段。", "第三段"]);
    expect(md().querySelector("pre code")?.textContent).toBe("const a = 1;\n");
    expect(md().closest(".markdown-body")).not.toBeNull();
  });

  it("adds the plain words of the open paragraph to the paragraph on the page, which shows what a whole render shows", () => {
    const t = mount(conversation(2));
    const md = () => t.host.querySelector('[data-item-id="live"] .markdown')!;
    let text = "";
    const squash = (html: string) => html.replace(/>\n</g, "><");
    const send = (delta: string) => {
      text += delta;
      t.stream(delta);
      expect(squash(md().innerHTML), JSON.stringify(text)).toBe(squash(renderMarkdown(text)));
    };
    send("第一段。\n\n开头 ");
    const open = md().lastElementChild;
    for (let i = 0; i < 40; i++) send(`词${i} `);
    expect(md().lastElementChild).toBe(open);
    send("**粗体** 然后");
    send(" 更多 词");
    send("\n\n下一段");
    expect(md().children).toHaveLength(3);
  });
});


describe("a message of files alone", () => {
  const file = { name: "shot.png", path: "/ws/.kyn/attachments/1-shot.png", kind: "image" };
  const fixed = "Read and process the attachments.";
  it.each([
    ["files without words, Chinese page", { content: fixed, attachments: [file] }, "zh", "读取并处理这些附件。", false],
    ["files without words, English page", { content: fixed, attachments: [file] }, "en", fixed, false],
    ["the same words typed without files", { content: fixed }, "zh", fixed, true],
    ["words typed with files", { content: "看看这张图", attachments: [file] }, "en", "看看这张图", true],
  ] as const)("%s", (_what, message, language, shown, typed) => {
    const t = mount([{ id: "u", role: "user", state: "completed", ...message }]);
    const page = install(t.host, language);
    cleanups.push(() => page.stop());
    const bubble = t.host.querySelector('[data-message-id="u"] .message__body > .markdown')!;
    expect(bubble.textContent).toBe(shown);
    // What the user typed is content the page never translates; the note is the interface's.
    expect(!isInterface(bubble.firstElementChild)).toBe(typed);
  });
});
