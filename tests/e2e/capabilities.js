// Capabilities: an MCP server added on its settings section and listed, a rules
// document edited and saved, a background task killed, and the skills, usage, memory
// and notification views shown with the demo's data.
e2e.run("capabilities", async () => {
  const sidebar = (label) =>
    e2e.waitFor(
      () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === label),
      "the " + label + " entry",
    );
  const section = async (id, cap = id) => {
    (await e2e.waitFor(() => document.querySelector(`.settings-nav [data-section="${id}"]`), "section " + id)).click();
    try {
      return await e2e.waitFor(() => document.querySelector(`[data-cap="${cap}"]`), "the " + cap + " view");
    } catch (err) {
      const body = document.querySelector(".settings-body");
      e2e.log("settings body: " + (body ? body.innerHTML.slice(0, 400) : "none") + " page " + (document.querySelector("[data-page]") || {}).outerHTML?.slice(0, 200));
      throw err;
    }
  };
  const type = (el, value) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const shot = (name) => e2e.shot(name);

  (await sidebar("设置")).click();
  const mcp = await section("mcp");
  try {
    await e2e.waitFor(() => document.querySelector('[data-list="mcp"] tr[data-name="filesystem"]'), "the demo's MCP server");
  } catch (err) {
    const rt = await import("/wails/runtime.js");
    const s = await rt.Call.ByName("BridgeService.LoadBootstrap");
    e2e.log("view " + document.querySelector('[data-cap="mcp"]').outerHTML.slice(0, 300) + " state mcp " + JSON.stringify(s && s.mcpServers));
    throw err;
  }
  mcp.querySelector('[data-action="mcp-add"]').click();
  await e2e.waitFor(() => mcp.querySelector('[data-form="mcp"]'), "the MCP form");
  type(mcp.querySelector('[name="mcp-name"]'), "e2e-server");
  type(mcp.querySelector('[name="mcp-target"]'), "e2e-mcp --stdio");
  mcp.querySelector('[data-action="mcp-save"]').click();
  const row = await e2e.waitFor(() => document.querySelector('[data-list="mcp"] tr[data-name="e2e-server"]'), "the added server");
  if (!row.textContent.includes("e2e-mcp --stdio")) throw new Error("server row: " + row.textContent);
  e2e.log("mcp server added");
  await shot("mcp");

  const rules = await section("rules");
  const editor = await e2e.waitFor(() => rules.querySelector("[data-rules-path]"), "the rules editor");
  const text = "# e2e rules\n\n- 端到端写入";
  type(editor.querySelector('[name="rules-text"]'), text);
  editor.querySelector('[data-action="rules-save"]').click();
  await e2e.waitFor(() => document.querySelector('[data-cap="rules"] [role="status"]'), "the saved note");
  const saved = document.querySelector('[data-cap="rules"] [data-rules-path]');
  if (saved.querySelector('[name="rules-text"]').value !== text) throw new Error("editor lost the text after the save");
  e2e.log("rules saved at " + saved.dataset.rulesPath);
  saved.querySelector('[data-action="rules-preview"]').click();
  await e2e.waitFor(() => document.querySelector('[data-cap="rules"] .cap-markdown h1'), "the preview");
  await shot("rules");

  const tasks = await section("tasks");
  const kill = await e2e.waitFor(() => tasks.querySelector('tr[data-id="task-build"] [data-action="task-kill"]'), "the killable task");
  kill.click();
  await e2e.waitFor(() => {
    const r = document.querySelector('[data-cap="tasks"] tr[data-id="task-build"]');
    return r && r.querySelector('[data-status="killed"]')?.textContent.trim() === "已终止" && !r.querySelector('[data-action="task-kill"]');
  }, "the task killed");
  await e2e.waitFor(() => document.querySelector('[data-cap="tasks"] [data-list="todos"]'), "the todos");
  e2e.log("task killed");
  await shot("tasks");

  const usage = await section("usage");
  await e2e.waitFor(() => usage.querySelectorAll('[data-list="cost-items"] tbody tr').length >= 2, "the cost items");
  await shot("usage");

  const memory = await section("plan-memory", "memory");
  type(await e2e.waitFor(() => memory.querySelector('[name="memory-note"]'), "the note field"), "e2e 记住这条");
  memory.querySelector('[data-action="memory-save"]').click();
  await e2e.waitFor(() => {
    const list = document.querySelector('[data-cap="memory"] [data-list="memory"]');
    return list && list.textContent.includes("e2e 记住这条");
  }, "the saved note");
  await shot("memory");

  (await sidebar("技能和应用")).click();
  await e2e.waitFor(() => document.querySelector('[data-list="skills"] [data-name="code-review"]'), "the demo's skills");
  await e2e.waitFor(() => document.querySelector('[data-list="plugins"] [data-name="jira-bridge"]'), "the demo's plugins");
  await shot("skills");

  (await sidebar("通知中心")).click();
  await e2e.waitFor(() => document.querySelector('.cap-page[data-page="notifications"]'), "the notifications page");
  await shot("notifications");

  // The archived chats open from the command palette.
  document.querySelector(".titlebar__search").click();
  const entry = await e2e.waitFor(
    () => [...document.querySelectorAll(".palette__item")].find((i) => i.textContent.includes("已归档")),
    "the archived entry in the palette",
  );
  entry.click();
  await e2e.waitFor(() => {
    const page = document.querySelector('.cap-page[data-page="archived"]');
    return page && !page.textContent.includes("加载中…") ? page : null;
  }, "the archived chats listed");
});
