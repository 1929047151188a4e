// Models and modes: a model added on the settings page and checked, chosen in the
// composer's model chip, then the sandbox switched to read-only and to full access
// through its confirmation.
e2e.run("models", async () => {
  const input = (sel, value) => {
    const el = document.querySelector(sel);
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  };
  const pageButton = (title) =>
    e2e.waitFor(() => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === title), title);

  (await pageButton("设置")).click();
  (await e2e.waitFor(() => document.querySelector('.settings-nav button[data-section="models"]'), "the models section")).click();
  await e2e.waitFor(() => document.querySelector('.model-row[data-model="demo-echo"]'), "the demo's models");
  document.querySelector('[data-action="add-model"]').click();
  await e2e.waitFor(() => document.querySelector(".model-form"), "the model form");
  input('.model-form [name="providerId"]', "deepseek");
  input('.model-form [name="name"]', "  e2e-model ");
  input('.model-form [name="model"]', "deepseek-chat");
  input('.model-form [name="apiKey"]', " sk-e2e-secret ");
  if (document.querySelector('.model-form [name="apiBase"]').value !== "https://api.deepseek.com/v1")
    throw new Error("the provider's address was not filled in");
  document.querySelector('[data-action="verify-model"]').click();
  const verdict = await e2e.waitFor(() => document.querySelector('[data-testid="model-verify"]'), "the check's result");
  // The demo calls no model service: its check says so instead of reporting a connection.
  if (verdict.dataset.ok !== "false" || !verdict.textContent.includes("演示模式不连接模型服务"))
    throw new Error("the demo's check reads " + verdict.dataset.ok + ": " + verdict.textContent);
  e2e.log("verified: " + verdict.textContent.trim());
  document.querySelector('[data-action="save-model"]').click();
  const row = await e2e.waitFor(() => document.querySelector('.model-row[data-model="e2e-model"]'), "the saved model's row");
  if (row.textContent.includes("sk-e2e-secret")) throw new Error("the key is shown unmasked");
  await e2e.shot("models");

  (await pageButton("对话")).click();
  const chip = await e2e.waitFor(() => document.querySelector(".model-chip__button"), "the model chip");
  // The new model was selected for the current session when it was saved.
  await e2e.waitFor(() => chip.textContent.includes("e2e-model"), "the new model in the chip");
  chip.click();
  (await e2e.waitFor(() => document.querySelector('.model-chip__menu [data-model="demo-echo"]'), "the chip's menu")).click();
  await e2e.waitFor(() => document.querySelector(".model-chip__button").textContent.includes("演示回显"), "the chip showing demo-echo");
  document.querySelector(".model-chip__button").click();
  (await e2e.waitFor(() => document.querySelector('.model-chip__menu [data-model="e2e-model"]'), "the chip's menu")).click();
  await e2e.waitFor(() => document.querySelector(".model-chip__button").textContent.includes("e2e-model"), "the chip showing e2e-model");
  e2e.log("chip: " + document.querySelector(".model-chip__button").textContent.trim());

  input('select[name="sandboxMode"]', "read-only");
  await e2e.waitFor(() => document.querySelector('[data-testid="sandbox-control"][data-mode="read-only"]'), "read-only applied");
  input('select[name="sandboxMode"]', "danger-full-access");
  await e2e.waitFor(() => document.querySelector('[data-testid="full-access-confirm"]'), "the full-access confirmation");
  await e2e.shot("confirm");
  document.querySelector('[data-action="confirm-full-access"]').click();
  await e2e.waitFor(() => document.querySelector('[data-testid="sandbox-control"][data-mode="danger-full-access"]'), "full access applied");
  // A turn reports its token usage, shown beside the chip.
  await e2e.send("usage please");
  const usage = await e2e.waitFor(() => document.querySelector('[data-testid="usage-display"]'), "the token usage");
  if (!/上下文 \d+/.test(usage.textContent)) throw new Error("no context figure: " + usage.textContent);
  e2e.log("usage: " + usage.textContent.trim() + " | " + usage.title);
  await e2e.shot("modes");
  // The counts are the session's, not the composer's: they are still there after a visit
  // to another page.
  const counts = usage.textContent.trim();
  (await pageButton("设置")).click();
  await e2e.waitFor(() => document.querySelector(".settings-nav") && !document.querySelector('[data-testid="usage-display"]'), "the settings page");
  (await pageButton("对话")).click();
  const back = await e2e.waitFor(() => document.querySelector('[data-testid="usage-display"]'), "the token usage after the settings page");
  if (back.textContent.trim() !== counts) throw new Error("usage after the settings page: " + back.textContent + ", before: " + counts);
});
