import { render } from "solid-js/web";
import { createStore } from "solid-js/store";
import { afterEach, describe, expect, it } from "vitest";
import type { BootstrapState } from "../../bridge/state";
import { SessionPanel } from "./SessionPanel";
// @ts-expect-error -- the tests run in Node; the app's types leave its modules out.
import { readFileSync } from "node:fs";
import { fakeClient } from "../../bridge/fakeClient";

// The sheets as written (a CSS import gives the tests nothing).
const sheet = (path: string) => readFileSync(new URL(path, import.meta.url), "utf8");
const [appCSS, chatCSS, workspaceCSS] = ["../../styles.css", "./chat.css", "../workspace/workspace.css"].map(sheet);

// jsdom lays nothing out, but it applies the style sheets: these cases hold the rules that
// keep narrow views readable (the preview panel open beside the conversation).
const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function withStyles(html: string): HTMLElement {
  const style = document.createElement("style");
  // jsdom's parser skips what it does not know (container queries) and keeps the rest.
  style.textContent = [appCSS, chatCSS, workspaceCSS].join("\n");
  const host = document.createElement("div");
  host.innerHTML = html;
  document.head.append(style);
  document.body.append(host);
  cleanups.push(() => {
    style.remove();
    host.remove();
  });
  return host;
}

describe("narrow layouts", () => {
  it("keeps the token budget on one line, moving it under the controls instead", () => {
    const host = withStyles(
      '<form class="composer"><div class="composer__bar"><button>添加附件</button>' +
        '<span class="composer__budget"><span class="composer__note"></span><span class="composer__tokens">0 / 128000 tokens</span></span>' +
        "<button>发送</button></div></form>",
    );
    const bar = getComputedStyle(host.querySelector(".composer__bar")!);
    const budget = getComputedStyle(host.querySelector(".composer__budget")!);
    expect(bar.flexWrap).toBe("wrap");
    expect(budget.whiteSpace).toBe("nowrap");
    expect(budget.flexShrink).toBe("0");
  });

  it("gives the git chip's counts once", () => {
    const host = withStyles(
      '<div class="git-strip"><div class="git-menu"><button class="git-menu__chip"><span class="git-menu__label">1 未提交</span><span class="git-menu__compact">1 · ↑0</span></button></div></div>',
    );
    expect(getComputedStyle(host.querySelector(".git-menu__label")!).display).not.toBe("none");
    expect(getComputedStyle(host.querySelector(".git-menu__compact")!).display).toBe("none");
  });

  it("keeps the delete question inside its row with the answers side by side", () => {
    const host = withStyles('<aside class="sidebar-panel"></aside>');
    const [store] = createStore({
      state: {
        activeWorkspace: "/w",
        workspaces: [{ path: "/w", name: "w", active: true }],
        sessions: [{ id: "s1", workspacePath: "/w", title: "一个标题很长很长的对话" }],
      } as unknown as BootstrapState,
    });
    const panel = host.querySelector(".sidebar-panel") as HTMLElement;
    cleanups.push(render(() => <SessionPanel state={store.state} client={fakeClient({})} viewed="s1" onSelect={() => {}} collapsed={false} />, panel));
    (panel.querySelector('[data-action="delete"]') as HTMLButtonElement).click();
    const confirm = panel.querySelector(".session__confirm") as HTMLElement;
    const box = getComputedStyle(confirm);
    expect(box.display).toBe("flex");
    expect(box.flexWrap).toBe("wrap");
    expect(getComputedStyle(confirm.querySelector("span")!).overflowWrap).toBe("anywhere");
    const answers = [...confirm.querySelectorAll("button")].map((b) => getComputedStyle(b));
    expect(answers.map((b) => b.flexGrow || "0")).toEqual(["0", "0"]);
    expect(answers.map((b) => b.paddingLeft)).toEqual(["10px", "10px"]);
  });
});
