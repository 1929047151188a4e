// Automations: create a template on the page, run it now, see its run card and the
// conversation it started.
e2e.run("automations", async () => {
  const prompt = "automation e2e prompt goes to chat";
  const nav = await e2e.waitFor(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "自动化"),
    "the automations entry",
  );
  nav.click();
  await e2e.waitFor(() => document.querySelector('[data-page-view="automations"]'), "the automations page");
  (await e2e.waitFor(() => document.querySelector('[data-action="create"]'), "the create button")).click();
  const field = (name) => document.querySelector(`.auto-editor [name="${name}"]`);
  await e2e.waitFor(() => field("title"), "the editor");
  const type = (name, value) => {
    const el = field(name);
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  type("title", "端到端巡检");
  type("description", "每天早上检查一次");
  type("prompt", prompt);
  // Schedules that would fire every second, or never, are refused in the page's words.
  const checkLine = () => document.querySelector('[data-testid="cron-check"]');
  for (const [expr, want] of [
    ["@every 0s", "@every 的间隔必须大于 0"],
    ["0 0 30 2 *", "该表达式永远不会触发"],
  ]) {
    type("schedule", expr);
    await e2e.waitFor(() => {
      const c = checkLine();
      return c && c.dataset.valid === "false" && c.textContent.includes(want) ? c : null;
    }, "the refusal of " + expr);
  }
  document.querySelector('.auto-editor [data-action="save"]').click();
  const refused = await e2e.waitFor(() => {
    const e = document.querySelector(".auto-editor .error");
    return e && e.textContent.startsWith("cron 表达式不合法：该表达式永远不会触发") ? e : null;
  }, "the refused save");
  e2e.log("cron refused " + refused.textContent);
  await e2e.shot("cron-refused");

  type("schedule", "0 9 * * 1");
  const check = await e2e.waitFor(() => {
    const c = document.querySelector('[data-testid="cron-check"]');
    return c && c.textContent.startsWith("✓ 合法，下次运行约") ? c : null;
  }, "the cron check");
  e2e.log("cron check " + check.textContent);
  document.querySelector('.auto-editor [data-action="save"]').click();
  const card = await e2e.waitFor(
    () => [...document.querySelectorAll(".auto-card")].find((c) => c.textContent.includes("端到端巡检")),
    "the saved template's card",
  );
  if (!card.textContent.includes("每周一 09:00")) throw new Error("no readable schedule on the card: " + card.textContent);
  if (!card.textContent.includes("下次")) throw new Error("no next run on the card: " + card.textContent);
  e2e.log("template saved");
  await e2e.shot("templates");

  card.querySelector('[data-action="run"]').click();
  await e2e.waitFor(() => document.querySelector(".chat-page"), "the chat page");
  await e2e.waitFor(() => e2e.messages("user").some((m) => m.textContent.includes(prompt)), "the run's message");
  await e2e.reply(prompt, 60000);
  // A conversation of its own, beside the demo's welcome conversation.
  await e2e.waitFor(() => document.querySelectorAll("[data-session-id]").length >= 2, "a new conversation in the list");
  e2e.log("chat started");
  await e2e.shot("chat");

  [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "自动化").click();
  (await e2e.waitFor(() => document.querySelector('[data-tab="history"]'), "the history tab")).click();
  const run = await e2e.waitFor(
    () => [...document.querySelectorAll(".auto-run")].find((r) => r.textContent.includes("端到端巡检")),
    "the run card",
  );
  // The reply has ended: the run reads done, not running. The row is read afresh: a
  // new snapshot may draw it again.
  const row = () => document.querySelector(`.auto-run[data-run-id="${run.dataset.runId}"]`);
  await e2e.waitFor(() => row()?.dataset.status === "done", "the run card done").catch((err) => {
    throw new Error(err.message + " (" + row()?.outerHTML + ")");
  });
  if (!row().textContent.includes("已发送到对话，正在当前会话中继续")) throw new Error("run card detail: " + row().outerHTML);
  const count = document.querySelector('[data-testid="automation-count"]').textContent;
  if (!count.includes("1 条记录")) throw new Error("header count " + count);
  e2e.log("run card shown");
  await e2e.shot("history");
  // The run's status pill stays readable in the dark theme: its text against the first
  // fill behind it that covers what lies below.
  const html = document.documentElement;
  const theme = html.getAttribute("data-theme");
  html.setAttribute("data-theme", "dark");
  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const luminance = (c) => {
    const [r, g, b] = rgb(c).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const pill = row().querySelector(".auto-pill");
  let fill = getComputedStyle(html).backgroundColor;
  for (let e = pill; e; e = e.parentElement) {
    const c = rgb(getComputedStyle(e).backgroundColor);
    if (c.length === 3 || (c.length === 4 && c[3] > 0.5)) {
      fill = getComputedStyle(e).backgroundColor;
      break;
    }
  }
  const [hi, lo] = [luminance(getComputedStyle(pill).color), luminance(fill)].sort((a, b) => b - a);
  html.setAttribute("data-theme", theme);
  if ((hi + 0.05) / (lo + 0.05) < 4.5) throw new Error(`the run's status pill has a contrast of ${((hi + 0.05) / (lo + 0.05)).toFixed(2)} in the dark theme`);

  // The row opens the run's conversation.
  const ranIn = e2e.viewed();
  row().querySelector("button.auto-run__open").click();
  await e2e.waitFor(() => document.querySelector(".chat-page") && e2e.messages("user").some((m) => m.textContent.includes(prompt)), "the run's conversation opened from its row");
  e2e.log("run opened " + (e2e.viewed() || ranIn));

  // 在对话中创建: the new conversation is the one shown and marked in the list.
  [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "自动化").click();
  const before = new Set([...document.querySelectorAll("[data-session-id]")].map((e) => e.dataset.sessionId));
  (await e2e.waitFor(() => [...document.querySelectorAll(".auto-head__actions button")].find((b) => b.textContent.trim() === "在对话中创建"), "在对话中创建")).click();
  await e2e.waitFor(() => {
    const id = e2e.viewed();
    return id && !before.has(id);
  }, "the new conversation shown and marked", 30000).catch((err) => {
    throw new Error(err.message + " (page " + document.querySelector(".chat-page")?.dataset.sessionId + ", marked " + document.querySelector(".session.active")?.dataset.sessionId + ")");
  });
  e2e.log("created in chat " + e2e.viewed());
});
