import { describe, expect, it } from "vitest";
import { enToZh, zhToEn } from "./rules";
import { canonical, foreignText, install, interfaceTexts, normalizeLanguage, resolveLanguage, translate } from "./translate";

describe("language preference", () => {
  it.each([
    [undefined, "zh"],
    [3, "zh"],
    [" AUTO ", "auto"],
    ["system", "auto"],
    ["en-GB", "en"],
    ["fr", "zh"],
  ])("%j -> %s", (v, want) => expect(normalizeLanguage(v)).toBe(want));

  it("resolves auto from the reported language", () => {
    expect(resolveLanguage("auto", " EN-us")).toBe("en");
    expect(resolveLanguage("auto", "")).toBe("zh");
    expect(resolveLanguage("zh", "en")).toBe("zh");
  });
});

describe("pattern rules", () => {
  it("has 87 rules each way", () => {
    expect(zhToEn()).toHaveLength(87);
    // Rule 63 has no inverse; one rollback rule has no forward twin.
    expect(enToZh()).toHaveLength(87);
  });

  it.each([
    ["删除附件 a.png", "Remove attachment a.png"],
    ["1 步", "1 step"],
    ["2 步", "2 steps"],
    ["3/5 步", "3/5 steps"],
    // The diagnostics window's disk card: its count and the folders the back end names.
    ["1 个目录", "1 folder"],
    ["7 个目录", "7 folders"],
    ["会话与记忆", "Sessions and memory"],
    ["更新缓存", "Update cache"],
    ["每周三 09:00", "Weekly on Wed 09:00"],
    ["每天 07:30", "Daily 07:30"],
    ["输入 未知 · 回复 12 · 总计 30", "Input unknown · Reply 12 · Total 30"],
    ["输入 1 · 回复 2 · 总计 3 · 缓存输入 未知", "Input 1 · Reply 2 · Total 3 · Cached input unknown"],
    ["设置 已停止生成。", "Settings stopped generating."],
    ["$1.20 · 1 轮费用未知", "$1.20 · cost unknown for 1 round"],
    ["确认移除工作区「demo」吗？", 'Remove workspace "demo"?'],
    ['只能打开 http、https、about: 地址或工作区内的本地文件（收到 "ftp:"）', 'Only http, https and about: addresses or local files in the workspace can be opened (got "ftp:")'],
    ["回退记录指向工作区之外的文件，无法回退：../secret/key", "A rollback record names a file outside the workspace; nothing was rolled back: ../secret/key"],
    // Why a skin import was refused, per file and in all.
    ["pipe.kyn-theme：不是普通文件，无法读取", "pipe.kyn-theme: Not a regular file, so it cannot be read"],
    ["big.zip：皮肤包超过 20MB 上限", "big.zip: The skin package is over the 20 MB limit"],
    ["a.kyn-theme：读取失败；b.kyn-theme：皮肤包不是有效的 zip 文件", "a.kyn-theme: Could not be read; b.kyn-theme: The skin package is not a valid zip file"],
    ["皮肤已导入 1 个，1 个失败：x.kyn-theme：皮肤包缺少 theme.json 清单", "1 skin imported, 1 failed: x.kyn-theme: The skin package has no theme.json manifest"],
    ["我的皮肤：皮肤 id aurora 属于内置皮肤，导入的皮肤包不能使用它；请在 theme.json 中换一个 id", "我的皮肤: skin id aurora belongs to a built-in skin, so an imported package cannot use it; choose another id in theme.json"],
    ["🔒 插件 p v1 需要以下权限：\n\n网络\n文件\n\n确认安装？", "🔒 Plugin p v1 needs the following permissions:\n\n网络\n文件\n\nInstall?"],
  ])("%j <-> %j", (zh, en) => {
    expect(translate("en", zh)).toBe(en);
    expect(translate("zh", en)).toBe(zh);
  });

  // Texts composed from counts, names and the back end's words, read one way only.
  it.each([
    ["已完成 | 3 个步骤", "Completed | 3 steps"],
    ["已停止生成 | 1 个步骤", "Stopped generating | 1 step"],
    ["Denied | 3 个步骤", "Denied | 3 steps"],
    ["输入 1214 / 输出 14", "Input 1214 / Output 14"],
    ["已启用 1 个模板 · 0 条记录", "1 template enabled · 0 records"],
    ["共 1 个结果", "1 result"],
    ["共 0 个结果", "0 results"],
    ["下次 2024-03-06 09:00", "Next 2024-03-06 09:00"],
    ["已提交 0116b8a", "Committed 0116b8a"],
    ["内容匹配 · docs/a.md", "Content match · docs/a.md"],
    ["堆 8.8 MB", "Heap 8.8 MB"],
    ["服务端返回 502，请稍后重试", "The server answered 502; try again later"],
    // Marks and separators around a known text, and full-width ones made narrow.
    ["思考中 …", "Thinking …"],
    [" / 输出 ", " / Output "],
    ["✓ 合法", "✓ Valid"],
    ["（失败）", "(Failed)"],
    ["设置：", "Settings:"],
    // Unknown words stay as they are, decorated or not.
    ["· 没见过的文字 ·", "· 没见过的文字 ·"],
    ["…", "…"],
  ])("%j -> %j", (zh, en) => expect(translate("en", zh)).toBe(en));

  it("puts the specific questions before the generic Delete and Remove", () => {
    expect(canonical('Delete thread "x" and clear its chat metadata?')).toBe("删除线程「x」将清空对应会话信息，确认继续吗？");
    expect(canonical("Remove attachment b.png")).toBe("删除附件 b.png");
    expect(canonical("Simulated rollback to v3.")).toBe("已模拟回滚到 v3。");
    // Rule 63 is one way only: its English form reads back through nothing else.
    expect(canonical("Failed to read directory: /tmp")).toBe("Failed to read directory: /tmp");
  });

  it("uses the dictionary first and fills placeholders", () => {
    expect(translate("en", "找不到 #root 挂载点")).toBe("Cannot find #root mount point");
    expect(translate("en", "设置")).toBe("Settings");
    expect(translate("zh", "Settings")).toBe("设置");
    expect(translate("en", "没见过的文字")).toBe("没见过的文字");
    expect(translate("zh", "你好 {name}", { name: "K" })).toBe("你好 K");
  });

  it.each([
    [{ usage: 0, cost: 1 }, "Usage unknown for 0 rounds, cost unknown for 1 round"],
    [{ usage: 1, cost: 2 }, "Usage unknown for 1 round, cost unknown for 2 rounds"],
  ])("puts the English plural after each count of %o", (args, english) => {
    expect(translate("en", "{usage} 轮用量未知，{cost} 轮费用未知", args)).toBe(english);
    expect(translate("zh", "{usage} 轮用量未知，{cost} 轮费用未知", args)).toBe(
      `${args.usage} 轮用量未知，${args.cost} 轮费用未知`,
    );
  });
});

describe("page translator", () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

  it("translates texts and attributes, keeps blanks and skipped subtrees, and switches back", () => {
    const root = document.createElement("div");
    root.innerHTML =
      '<p>  设置 </p><button aria-label="关闭" data-tip="删除附件 a.png">新对话</button><pre>设置</pre><p class="markdown-body"><span>设置</span></p><p>   </p>';
    document.body.append(root);
    const t = install(root, "en");
    expect(root.querySelector("p")!.textContent).toBe("  Settings ");
    const b = root.querySelector("button")!;
    expect(b.textContent).toBe("New chat");
    expect(b.getAttribute("aria-label")).toBe("Close");
    expect(b.getAttribute("data-tip")).toBe("Remove attachment a.png");
    expect(root.querySelector("pre")!.textContent).toBe("设置");
    expect(root.querySelector(".markdown-body span")!.textContent).toBe("设置");
    t.setLanguage("zh");
    expect(root.querySelector("p")!.textContent).toBe("  设置 ");
    expect(b.getAttribute("aria-label")).toBe("关闭");
    expect(b.getAttribute("data-tip")).toBe("删除附件 a.png");
    t.stop();
    root.remove();
  });

  it("translates the new text when a view re-renders a translated node", async () => {
    const root = document.createElement("div");
    root.innerHTML = "<span>设置</span>";
    document.body.append(root);
    const t = install(root, "en");
    const node = root.querySelector("span")!.firstChild as Text;
    expect(node.data).toBe("Settings");
    node.data = "帮助";
    await frame();
    await frame();
    expect(node.data).toBe("Help");
    const added = document.createElement("em");
    added.textContent = "通知中心";
    root.append(added);
    await frame();
    await frame();
    expect(added.textContent).toBe("Notifications");
    t.stop();
    root.remove();
  });

  it("restores what the view wrote when switching back, even where two texts share one English text", () => {
    const root = document.createElement("div");
    // Both read "Hide sidebar" in English; a reverse lookup would turn the second into the first.
    root.innerHTML = '<button aria-label="隐藏左侧列表">隐藏左侧列表</button><span>隐藏侧边栏</span>';
    document.body.append(root);
    const t = install(root, "zh");
    t.setLanguage("en");
    const b = root.querySelector("button")!;
    expect(b.textContent).toBe("Hide sidebar");
    expect(root.querySelector("span")!.textContent).toBe("Hide sidebar");
    t.setLanguage("zh");
    expect(b.textContent).toBe("隐藏左侧列表");
    expect(b.getAttribute("aria-label")).toBe("隐藏左侧列表");
    expect(root.querySelector("span")!.textContent).toBe("隐藏侧边栏");
    t.setLanguage("en");
    t.setLanguage("zh");
    expect(b.textContent).toBe("隐藏左侧列表");
    t.stop();
    root.remove();
  });

  it("never rewrites what a user or the agent wrote", async () => {
    const root = document.createElement("div");
    // A chat whose last message reads like an interface text, and a rules heading.
    root.innerHTML =
      '<li><span>会话</span><span class="preview" translate="no">Request failed</span></li>' +
      '<div translate="no" title="Rules"><h3>Rules</h3><em translate="yes">规则</em></div><textarea placeholder="输入消息，Enter 发送，Shift+Enter 换行">设置</textarea>';
    document.body.append(root);
    for (const language of ["zh", "en"] as const) {
      const t = install(root, language);
      expect(root.querySelector(".preview")!.textContent).toBe("Request failed");
      expect(root.querySelector("h3")!.textContent).toBe("Rules");
      expect(root.querySelector("div")!.getAttribute("title")).toBe("Rules");
      expect(root.querySelector("textarea")!.textContent).toBe("设置");
      // What is typed is the user's; the field's placeholder is the interface's.
      expect(root.querySelector("textarea")!.getAttribute("placeholder")).toBe(
        language === "en" ? "Type a message; Enter sends, Shift+Enter adds a line" : "输入消息，Enter 发送，Shift+Enter 换行",
      );
      expect(root.querySelector("em")!.textContent).toBe(language === "en" ? "Rules" : "规则");
      const added = document.createElement("span");
      added.textContent = "新对话";
      root.querySelector(".preview")!.append(added);
      await frame();
      await frame();
      expect(added.textContent).toBe("新对话");
      added.remove();
      t.setLanguage(language === "en" ? "zh" : "en");
      t.setLanguage(language);
      expect(root.querySelector(".preview")!.textContent).toBe("Request failed");
      t.stop();
    }
    root.remove();
  });

  it("follows a tip a view changes", async () => {
    const root = document.createElement("div");
    root.innerHTML = '<button data-tip="关闭">x</button>';
    document.body.append(root);
    const t = install(root, "en");
    const b = root.querySelector("button")!;
    expect(b.getAttribute("data-tip")).toBe("Close");
    b.setAttribute("data-tip", "设置");
    await frame();
    await frame();
    expect(b.getAttribute("data-tip")).toBe("Settings");
    t.stop();
    root.remove();
  });
});

describe("foreign texts", () => {
  it.each([
    ["zh", "运行中", false],
    ["zh", "running", true],
    ["zh", "MCP 服务 · 12 MB · Ctrl+K", false],
    ["zh", "打开 Sessions — Switch to the session management page", true],
    ["zh", "exited · 1:47:18 AM", true],
    ["zh", "v1.2.3 · H.264", false],
    ["en", "Running", false],
    ["en", "Request failed：请求失败", true],
    ["en", "MCP · 12 MB", false],
  ] as const)("%s %j -> %s", (language, text, foreign) => expect(foreignText(language, text)).toBe(foreign));

  it("takes names the page shows as content inside interface texts", () => {
    expect(foreignText("zh", "启用技能 code-review", "code-review\nnotes")).toBe(false);
    expect(foreignText("zh", "启用技能 code-review", "notes")).toBe(true);
    expect(foreignText("en", "Rename 周报", "周报")).toBe(false);
    expect(foreignText("en", "Rename 周报", "")).toBe(true);
  });

  it("reads shown interface texts only", () => {
    const root = document.createElement("div");
    root.innerHTML =
      '<p title="提示">界面</p><p translate="no">user words</p><p hidden>隐藏</p><pre>code</pre><button aria-label="关闭">x</button>';
    expect(interfaceTexts(root)).toEqual(["提示", "界面", "关闭", "x"]);
    expect(interfaceTexts(root, true)).toEqual(["user words", "code"]);
  });
});

