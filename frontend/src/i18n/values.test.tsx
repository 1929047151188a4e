import { render } from "solid-js/web";
import { describe, expect, it } from "vitest";
import { install, translate } from "./translate";
import { Value, valueLabel } from "./values";

describe("runtime values", () => {
  it.each([
    ["in_progress", "进行中"],
    [" Killed ", "已终止"],
    ["danger", "错误"],
    ["on-request", "需要时询问"],
    ["market", "市场"],
    ["openai_chat", "OpenAI 对话接口"],
    ["low", "低"],
    ["assistant", "助手"],
    ["frobnicate", null],
    ["", null],
  ])("%j is labelled %j", (word, label) => expect(valueLabel(word)).toBe(label));

  it("shows a known value as interface text in either language and an unknown one as data", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    const dispose = render(
      () => (
        <p>
          <Value of="completed" />|<Value of="frobnicate" />|<Value of="user" />|<Value of="user" names={{ user: "交接" }} />
        </p>
      ),
      root,
    );
    const t = install(root, "zh");
    // A feature's own word for a value comes first.
    expect(root.textContent).toBe("已完成|frobnicate|用户|交接");
    t.setLanguage("en");
    expect(root.textContent).toBe("Completed|frobnicate|User|Handoff");
    expect(t.foreignTexts()).toEqual([]);
    t.setLanguage("zh");
    expect(root.textContent).toBe("已完成|frobnicate|用户|交接");
    t.stop();
    dispose();
    root.remove();
  });
});

describe("texts the back end writes", () => {
  it.each([
    // Keyed texts of the back end's own table, plain and with a placeholder.
    ["请求失败", "Request failed"],
    ["会话「周报」输出完成", 'Session "周报" finished'],
    // Texts it builds at run time.
    ["已完成 | 3 个步骤", "Completed | 3 steps"],
    ["已完成 | 1 个步骤", "Completed | 1 step"],
    ["请求失败：connection refused", "Request failed: connection refused"],
    // A reason the back end words itself is read in English too.
    ["请求失败：内核未能启动，原因见标题栏下方的提示", "Request failed: kyn-core failed to start; the reason is shown below the title bar"],
    ["模型连接中断，自动重试中（2/5）", "The model connection dropped; retrying (2/5)"],
  ])("%j reads %j in English", (zh, en) => {
    expect(translate("en", zh)).toBe(en);
    expect(translate("zh", zh)).toBe(zh);
  });
});
