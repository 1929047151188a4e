import { createSignal, Show } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { closePopovers, focusHome, keepFocus, layer, moveInList } from "./layer";

const flush = () => new Promise((r) => setTimeout(r, 0));
const key = (k: string, init: KeyboardEventInit = {}, target: EventTarget = document.activeElement ?? document.body) => {
  const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};
const mounted: (() => void)[] = [];
const mount = (view: () => any) => {
  const el = document.createElement("div");
  document.body.append(el);
  const dispose = render(view, el);
  mounted.push(dispose);
  return dispose;
};

afterEach(() => {
  mounted.splice(0).forEach((dispose) => dispose());
  document.body.innerHTML = "";
  delete document.documentElement.dataset.kynModal;
});

// A page with an opener button and a dialog it opens, as the views build them.
function page(modal: boolean) {
  const [open, setOpen] = createSignal(false);
  const [inner, setInner] = createSignal(false);
  const dispose = mount(() => (
    <>
      <button id="opener" onClick={() => setOpen(true)}>open</button>
      <textarea class="composer__input" />
      <Show when={open()}>
        <div id="dialog" role="dialog" ref={(el) => layer(el, { close: () => setOpen(false), modal })}>
          <button id="first">first</button>
          <input id="middle" />
          <button id="last" onClick={() => setInner(true)}>last</button>
          <Show when={inner()}>
            <div id="inner" role="menu" ref={(el) => layer(el, { close: () => setInner(false) })}>
              <button id="item">item</button>
            </div>
          </Show>
        </div>
      </Show>
    </>
  ));
  return { open, setOpen, inner, setInner, dispose };
}

describe("layers", () => {
  it("take the focus on opening and give it back to the opener on Escape", async () => {
    const p = page(true);
    const opener = document.getElementById("opener")!;
    opener.focus();
    p.setOpen(true);
    await flush();
    expect(document.activeElement?.id).toBe("first");
    expect(document.documentElement.dataset.kynModal).toBe("1");
    const e = key("Escape");
    expect(e.defaultPrevented).toBe(true);
    expect(p.open()).toBe(false);
    expect(document.activeElement).toBe(opener);
    expect(document.documentElement.dataset.kynModal).toBeUndefined();
  });

  it("close one at a time, the topmost first", async () => {
    const p = page(true);
    p.setOpen(true);
    await flush();
    (document.getElementById("last") as HTMLButtonElement).focus();
    p.setInner(true);
    await flush();
    expect(document.activeElement?.id).toBe("item");
    key("Escape");
    expect([p.inner(), p.open()]).toEqual([false, true]);
    expect(document.activeElement?.id).toBe("last");
    key("Escape");
    expect(p.open()).toBe(false);
  });

  it.each([
    ["Tab on the last wraps to the first", "last", false, "first"],
    ["Shift+Tab on the first wraps to the last", "first", true, "last"],
    ["Shift+Tab as X sends it (ISO_Left_Tab) wraps too", "first", true, "last", "Unidentified"],
  ])("keep Tab inside a modal one: %s", async (_name, from, shiftKey, to, name = "Tab") => {
    const p = page(true);
    p.setOpen(true);
    await flush();
    document.getElementById(from)!.focus();
    const e = key(name, { shiftKey, keyCode: 9 } as KeyboardEventInit);
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe(to);
  });

  it("let Tab leave a menu, which closes on a press outside it", async () => {
    const p = page(false);
    p.setOpen(true);
    await flush();
    document.getElementById("last")!.focus();
    expect(key("Tab").defaultPrevented).toBe(false);
    document.getElementById("opener")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    expect(p.open()).toBe(false);
  });

  it("go home when the opener is gone, and leave a key another handler took", async () => {
    const p = page(true);
    p.setOpen(true);
    await flush();
    document.getElementById("opener")!.remove();
    const taken = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    taken.preventDefault();
    document.activeElement!.dispatchEvent(taken);
    expect(p.open()).toBe(true);
    key("Escape");
    expect(document.activeElement).toBe(document.querySelector("textarea.composer__input"));
  });

  it("take Escape before the page's window-wide keys", async () => {
    const p = page(true);
    p.setOpen(true);
    await flush();
    const panel = vi.fn((e: KeyboardEvent) => e.defaultPrevented);
    window.addEventListener("keydown", panel);
    key("Escape");
    window.removeEventListener("keydown", panel);
    expect(p.open()).toBe(false);
    expect(panel).not.toHaveBeenCalled();
  });

  it("closePopovers closes menus and keeps dialogs", async () => {
    const p = page(true);
    p.setOpen(true);
    p.setInner(true);
    await flush();
    closePopovers();
    expect([p.inner(), p.open()]).toEqual([false, true]);
  });
});

describe("keepFocus", () => {
  it("moves the focus into what is left of its part of the page when the focused control goes", async () => {
    const [renaming, setRenaming] = createSignal(true);
    mount(() => (
      <ul>
        <li data-focus-scope>
          <Show when={renaming()} fallback={<button id="row">row</button>}>
            <input id="rename" />
          </Show>
          <button id="action">action</button>
        </li>
      </ul>
    ));
    const stop = keepFocus();
    document.getElementById("rename")!.focus();
    setRenaming(false);
    await flush();
    expect(document.activeElement?.id).toBe("row");
    stop();
  });

  it("takes the composer when nothing of the part is left, and leaves a focus elsewhere alone", async () => {
    const [shown, setShown] = createSignal(true);
    mount(() => (
      <>
        <textarea class="composer__input" />
        <button id="other">other</button>
        <Show when={shown()}>
          <div data-focus-scope>
            <button id="pill">remove</button>
          </div>
        </Show>
      </>
    ));
    const stop = keepFocus();
    document.getElementById("pill")!.focus();
    setShown(false);
    await flush();
    expect(document.activeElement).toBe(document.querySelector("textarea.composer__input"));
    document.getElementById("other")!.focus();
    setShown(true);
    setShown(false);
    await flush();
    expect(document.activeElement?.id).toBe("other");
    stop();
  });

  it("goes home when a focused button turns disabled", async () => {
    const [busy, setBusy] = createSignal(false);
    mount(() => (
      <>
        <textarea class="composer__input" />
        <button id="stage" disabled={busy()}>stage</button>
      </>
    ));
    const stop = keepFocus();
    document.getElementById("stage")!.focus();
    setBusy(true);
    await flush();
    expect(document.activeElement).toBe(document.querySelector("textarea.composer__input"));
    stop();
  });
});

describe("keepFocus in an open layer", () => {
  it("keeps the focus inside the layer when what had it is drawn anew", async () => {
    const [round, setRound] = createSignal(1);
    mount(() => (
      <>
        <textarea class="composer__input" />
        <div role="menu" ref={(el) => layer(el, { close: () => {} })}>
          <Show when={round()} keyed>
            {(r) => <button id={`stage-${r}`}>stage</button>}
          </Show>
        </div>
      </>
    ));
    const stop = keepFocus();
    await flush();
    expect(document.activeElement?.id).toBe("stage-1");
    setRound(2);
    await flush();
    expect(document.activeElement?.id).toBe("stage-2");
    stop();
  });
});

describe("focusHome", () => {
  it("is the main area when no composer is on the page", () => {
    mount(() => <main class="stage" tabindex="-1" />);
    focusHome();
    expect(document.activeElement).toBe(document.querySelector("main.stage"));
  });
});

describe("moveInList", () => {
  it.each([
    ["ArrowDown", "a", "b"],
    ["ArrowDown", "c", "a"],
    ["ArrowUp", "a", "c"],
    ["End", "a", "c"],
    ["Home", "c", "a"],
  ])("%s from %s goes to %s", (k, from, to) => {
    mount(() => (
      <div id="list" onKeyDown={(e) => moveInList(e, e.currentTarget)}>
        <button id="a">a</button>
        <button id="b">b</button>
        <button id="c">c</button>
      </div>
    ));
    document.getElementById(from)!.focus();
    key(k);
    expect(document.activeElement?.id).toBe(to);
  });

  it("leaves the arrows to a text field", () => {
    const onKey = vi.fn((e: KeyboardEvent) => moveInList(e, e.currentTarget as HTMLElement));
    mount(() => (
      <div onKeyDown={onKey}>
        <input id="field" />
        <button id="b">b</button>
      </div>
    ));
    document.getElementById("field")!.focus();
    expect(key("ArrowDown").defaultPrevented).toBe(false);
    expect(document.activeElement?.id).toBe("field");
  });
});
