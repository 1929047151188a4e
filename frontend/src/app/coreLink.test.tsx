import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Json } from "../bridge/state";
import { badgeOf, type CoreLink, CoreLinkNotice, createCoreLink, normalizeCoreLink } from "./coreLink";
import { fakeClient } from "../bridge/fakeClient";

const failed: CoreLink = {
  state: "failed",
  reason: "exited",
  logTail: ["loading config", "fatal: no model provider configured"],
  retryInMs: 4000,
};
const connected: CoreLink = { state: "connected", reason: "", logTail: [], retryInMs: 0 };

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("core link", () => {
  let dispose: (() => void) | undefined;
  afterEach(() => {
    dispose?.();
    dispose = undefined;
    document.body.innerHTML = "";
  });

  it("reads only what it understands", () => {
    expect(normalizeCoreLink(failed)).toEqual(failed);
    expect(normalizeCoreLink({ state: "failed", logTail: ["a", 3, null, "b"], retryInMs: -5 })).toEqual({
      state: "failed",
      reason: "",
      logTail: ["a", "b"],
      retryInMs: 0,
    });
    for (const bad of [null, "connected", { state: "up" }, {}] as unknown as Json[]) expect(normalizeCoreLink(bad)).toBeNull();
  });

  it("lets the badge follow the link before the state load's mode", () => {
    const cases: [CoreLink | null, boolean, boolean, string, string][] = [
      // A kyn-core that died is not connected, whatever the last state load said.
      [failed, true, false, "failed", "未连接"],
      [{ ...connected, state: "not_responding" }, true, false, "warning", "无响应"],
      [connected, false, false, "connected", "已连接"],
      [null, true, false, "connected", "已连接"],
      [null, false, true, "pending", "加载中…"],
      [null, false, false, "failed", "未连接"],
    ];
    for (const [link, linked, loading, tone, text] of cases)
      expect(badgeOf(link, linked, loading)).toEqual({ tone, text });
  });

  it("shows why kyn-core failed and retries it", async () => {
    let answer: CoreLink = failed;
    const client = {
      coreLinkStatus: vi.fn(async () => answer),
      retryCore: vi.fn(async () => connected),
    };
    const recovered = vi.fn();
    const store = createCoreLink(fakeClient(client), recovered);
    await store.reload();
    const root = document.createElement("div");
    document.body.append(root);
    dispose = render(() => <CoreLinkNotice store={store} />, root);

    const notice = root.querySelector('[data-core-link="failed"]')!;
    expect(notice.textContent).toContain("内核未能启动");
    expect(notice.textContent).toContain("内核意外退出。");
    // kyn-core's own words are never translated.
    const log = notice.querySelector("pre")!;
    expect(log.getAttribute("translate")).toBe("no");
    expect(log.textContent).toBe("loading config\nfatal: no model provider configured\n");

    (root.querySelector("[data-core-retry]") as HTMLButtonElement).click();
    await settle();
    expect(client.retryCore).toHaveBeenCalledTimes(1);
    expect(recovered).toHaveBeenCalledTimes(1);
    expect(root.querySelector("[data-core-link]")).toBeNull();

    // A retry that fails again keeps the notice, with the new reason, and reloads nothing.
    answer = { ...failed, reason: "not_found" };
    store.apply(answer);
    client.retryCore.mockImplementationOnce(async () => answer);
    (root.querySelector("[data-core-retry]") as HTMLButtonElement).click();
    await settle();
    expect(recovered).toHaveBeenCalledTimes(1);
    expect(root.textContent).toContain("找不到内核程序 kyn-core");
    expect(root.textContent).not.toContain("内核意外退出");

    // Connected again by a later call: told once, the page reloads what it holds.
    store.apply(connected);
    store.apply(connected);
    expect(recovered).toHaveBeenCalledTimes(2);

    // An answer asked for before an event is older than what the event told.
    let answerLate: (v: CoreLink) => void = () => {};
    client.coreLinkStatus.mockImplementationOnce(() => new Promise<CoreLink>((r) => (answerLate = r)));
    const reloading = store.reload();
    store.apply(failed);
    answerLate(connected);
    await reloading;
    expect(store.link()?.state).toBe("failed");

    // A failure it has no words for says only that kyn-core failed, never the back end's own text.
    store.apply({ ...failed, reason: "", failure: "spawn kyn-core: permission denied" } as Json);
    expect(root.querySelector(".core-link-notice__failure")).toBeNull();
    expect(root.textContent).not.toContain("permission denied");

    store.apply({ ...connected, state: "not_responding" });
    expect(root.querySelector('[data-core-link="not_responding"]')?.getAttribute("role")).toBe("status");
    expect(root.querySelector('[data-core-link="failed"]')).toBeNull();
  });
});
