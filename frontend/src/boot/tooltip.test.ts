import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { modalOpened } from "../app/modal";
import { installTooltips, tipTarget } from "./tooltip";

const tip = () => document.querySelector(".wb-tip");
const over = (el: Element) => el.dispatchEvent(new Event("pointerover", { bubbles: true }));

beforeAll(() => installTooltips());
afterEach(() => {
  document.dispatchEvent(new Event("pointerdown"));
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("tooltips", () => {
  it("finds the nearest element with a tip, and none for a blank tip", () => {
    document.body.innerHTML = '<div data-tip="上级"><span id="inner">x</span></div><b id="blank" data-tip="   ">y</b>';
    expect(tipTarget(document.getElementById("inner"))?.getAttribute("data-tip")).toBe("上级");
    expect(tipTarget(document.getElementById("blank"))).toBeNull();
  });

  it("shows after a second of hovering, at once right after another tip, and hides on Escape", () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<button id="a" data-tip="甲">a</button><button id="b" data-tip="乙">b</button>';
    over(document.getElementById("a")!);
    vi.advanceTimersByTime(999);
    expect(tip()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(tip()?.textContent).toBe("甲");
    expect(tip()?.getAttribute("role")).toBe("tooltip");
    over(document.getElementById("b")!);
    expect(tip()?.textContent).toBe("乙");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(tip()).toBeNull();
  });
});

describe("modal counter", () => {
  it("counts open dialogs on the root element and announces each change", () => {
    const seen: number[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail.count);
    window.addEventListener("kyn:native-host-cover", on);
    const closeA = modalOpened();
    const closeB = modalOpened();
    expect(document.documentElement.dataset.kynModal).toBe("2");
    closeA();
    closeA();
    closeB();
    expect(document.documentElement.dataset.kynModal).toBeUndefined();
    expect(seen).toEqual([1, 2, 1, 0]);
    window.removeEventListener("kyn:native-host-cover", on);
  });
});
