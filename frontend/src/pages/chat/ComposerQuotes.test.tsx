import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { clearQuotes, quoteCapture, quoted } from "../workspace/quotes";
import { Composer } from "./Composer";

const tick = () => new Promise((r) => setTimeout(r, 0));
const until = async (test: () => boolean) => {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(test()).toBe(true);
};
const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  clearQuotes();
});

function mount(send: (text: string, paths: string[], level: string) => Promise<unknown>, screenshot?: () => Promise<string>) {
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(
    () => (
      <Composer
        model="m"
        running={false}
        reasoningLevel="off"
        budget={async (model) => ({ model_name: model, estimated_tokens: 3, max_input_tokens: 1000 })}
        pickAttachments={() => Promise.resolve([])}
        screenshot={screenshot}
        send={send}
        stop={() => Promise.resolve()}
        errorText={(e) => String((e as Error)?.message ?? e)}
      />
    ),
    host,
  );
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const input = host.querySelector("textarea") as HTMLTextAreaElement;
  const type = (v: string) => {
    input.value = v;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  return { host, type };
}

describe("composer quotes and screenshots", () => {
  it("sends quoted captures before the text and uses them up only when the send succeeded", async () => {
    quoteCapture({ id: "c1", title: "笔记", content: "正文" });
    const send = vi.fn().mockRejectedValueOnce(new Error("down")).mockResolvedValueOnce({});
    const { host, type } = mount(send);
    expect(host.querySelector('[data-quote-id="c1"]')?.textContent).toContain("笔记");
    type("问题");
    const sendButton = () => host.querySelector("button.composer__send") as HTMLButtonElement;
    await until(() => !sendButton().disabled);
    sendButton().click();
    await until(() => send.mock.calls.length === 1);
    expect(send).toHaveBeenCalledWith("【引用采集「笔记」】\n正文\n\n问题", [], "off");
    await until(() => !sendButton().disabled);
    expect(quoted()).toHaveLength(1);
    sendButton().click();
    await until(() => quoted().length === 0);
    expect(send).toHaveBeenCalledTimes(2);
    expect(host.querySelector("[data-quote-id]")).toBeNull();
  });

  it("adds a screenshot as an attachment and shows a failure", async () => {
    const shot = vi.fn().mockResolvedValueOnce("/ws/.kyn/shot.png").mockRejectedValueOnce(new Error("演示环境不支持截图"));
    const { host } = mount(vi.fn().mockResolvedValue({}), shot);
    const button = host.querySelector("button.composer__screenshot") as HTMLButtonElement;
    button.click();
    await tick();
    expect(host.textContent).toContain("shot.png");
    button.click();
    await tick();
    await tick();
    expect(host.textContent).toContain("演示环境不支持截图");
  });
});
