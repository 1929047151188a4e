// The access boundary on the settings page, chosen with real pointer and key input by
// the test script: full control asks first, declining keeps the boundary, accepting
// lets a tool call that waited for approval go on; read-only is set without a question.
// The page points at the controls (e2e.point) and waits for what the input did.
e2e.run("sandbox", async () => {
  const page = (title) =>
    e2e.click(
      () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === title),
      "the " + title + " button",
    );
  const select = () => document.querySelector('[data-field="sandboxMode"] select');
  const dialog = () => document.querySelector('[role="alertdialog"][aria-label="进入完全控制"]');
  const dialogButton = (text) => [...(dialog()?.querySelectorAll("button") || [])].find((b) => b.textContent.trim() === text);
  const saved = () => document.querySelector('.settings-status[data-status="saved"]');
  const settled = async () => {
    await e2e.waitFor(saved, "the saved status");
    await e2e.waitFor(() => !saved(), "the status to clear", 10000);
  };

  // A tool call waits for the user's approval.
  await e2e.send("please approve this before full control");
  await e2e.waitFor(() => document.querySelector("section.prompt-card"), "the approval card");

  await page("设置");
  await e2e.click('.settings-nav button[data-section="general"]', "the general section");
  await e2e.waitFor(() => select()?.value === "workspace-write", "the boundary inside the sandbox");
  const labels = [...select().options].map((o) => o.textContent.trim()).join(" ");
  if (labels !== "只读 沙箱内 完全控制") throw new Error("the boundary choices are " + labels);

  // Full control, declined.
  await e2e.point("choose-full", select, "the boundary select");
  await e2e.waitFor(dialog, "the full control confirmation");
  if (!dialog().textContent.includes("完全控制会关闭审批并放开文件系统边界")) throw new Error("the confirmation does not warn");
  await e2e.shot("confirm");
  await e2e.point("cancel", () => dialogButton("取消"), "the cancel button");
  await e2e.waitFor(() => !dialog(), "the confirmation to close");
  // Whether declining sent anything is read from kyn-core's requests by the script.
  if (select().value !== "workspace-write") throw new Error("declining left the boundary at " + select().value);
  if (document.querySelector(".settings-status")) throw new Error("declining saved the settings");
  e2e.log("declined kept the boundary");

  // Full control, accepted.
  await e2e.point("choose-full-again", select, "the boundary select");
  await e2e.waitFor(dialog, "the confirmation again");
  await e2e.point("confirm", () => dialogButton("确认进入"), "the confirm button");
  await e2e.waitFor(() => !dialog(), "the confirmation to close");
  await e2e.waitFor(saved, "the saved status");
  await e2e.waitFor(() => select().value === "danger-full-access", "the boundary at full control");
  await e2e.shot("full");
  await e2e.waitFor(() => !saved(), "the status to clear", 10000);

  // The waiting tool call went on by itself.
  await page("对话");
  await e2e.reply("please approve this before full control");
  await e2e.waitFor(() => !document.querySelector("section.prompt-card"), "the approval card to close");
  await e2e.waitFor(
    () => document.querySelector('[data-testid="sandbox-control"]')?.dataset.mode === "danger-full-access",
    "the composer to show full access",
  );
  await e2e.shot("continued");
  e2e.log("approval went on");

  // Read-only needs no question.
  await page("设置");
  await e2e.waitFor(() => select()?.value === "danger-full-access", "the boundary still at full control");
  await e2e.point("choose-read-only", select, "the boundary select");
  await e2e.waitFor(() => select().value === "read-only" || dialog(), "the read-only boundary");
  if (dialog()) throw new Error("leaving full control asked for a confirmation");
  await settled();
  if (select().value !== "read-only") throw new Error("the boundary went back to " + select().value);
  await e2e.shot("read-only");
});
