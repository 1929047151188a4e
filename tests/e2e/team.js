// The team page: a team task created, one step run through kyn-team and our
// kyn-core link, its state shown.
e2e.run("team", async () => {
  const task = "端到端团队任务：整理文档";
  const nav = await e2e.waitFor(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "团队"),
    "the team entry",
  );
  nav.click();
  const page = await e2e.waitFor(() => document.querySelector('[data-page="team"].team-page'), "the team page");
  await e2e.waitFor(() => page.querySelector(".team-list li"), "the team list");
  const area = page.querySelector("textarea");
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, task);
  area.dispatchEvent(new Event("input", { bubbles: true }));
  // The page first lists the teams kyn-team keeps; commands run one at a time.
  (await e2e.waitFor(() => {
    const b = page.querySelector("form.team-new button[type=submit]");
    return b && !b.disabled ? b : null;
  }, "an enabled create button", 60000)).click();
  const detail = await e2e.waitFor(() => {
    const d = page.querySelector(".team-detail[data-team-id]");
    return d && d.textContent.includes(task) ? d : null;
  }, "the new team", 60000);
  if (detail.dataset.phase !== "ready") throw new Error("new team phase " + detail.dataset.phase);
  e2e.log("team created " + detail.dataset.teamId);

  (await e2e.waitFor(() => {
    const b = page.querySelector('[data-action="step"]');
    return b && !b.disabled ? b : null;
  }, "an enabled step button")).click();
  await e2e.waitFor(
    () => page.querySelector(".team-roles li.done") && page.textContent.includes("下一角色：implementer"),
    "the step's result",
    120000,
  );
  const events = [...page.querySelectorAll(".team-events li")].map((li) => li.textContent);
  if (!events.some((t) => t.includes("已完成本步骤"))) throw new Error("no agent output among events: " + JSON.stringify(events));
  const alert = page.querySelector('[role="alert"]');
  if (alert) throw new Error("team page shows an error: " + alert.textContent);
  e2e.log("team stepped");
  await e2e.shot("team");
});
