// The settings page: turn the commit signature off in the Git section (saved at once),
// then open the feedback dialog and the network inspection window from the about
// section. A second launch (settings_kept.js) sees the switch still off.
e2e.run("settings", async () => {
  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="git"]', "the Git section");
  const marker = '[data-field="gitCommitMarker"] [role="switch"]';
  await e2e.waitFor(() => document.querySelector(marker)?.getAttribute("aria-checked") === "true", "the signature switch on");
  await e2e.click(marker, "the signature switch");
  await e2e.waitFor(() => document.querySelector('.settings-status[data-status="saved"]'), "the saved status");
  await e2e.waitFor(() => document.querySelector(marker)?.getAttribute("aria-checked") === "false", "the switch off");
  await e2e.shot("git");

  await e2e.click('.settings-nav button[data-section="about"]', "the about section");
  await e2e.waitFor(() => document.querySelector('[data-field="skillsDir"] code')?.textContent.trim(), "the storage folders");
  await e2e.click('[data-action="feedback"]', "the feedback button");
  await e2e.waitFor(() => [...document.querySelectorAll("button")].some((b) => b.textContent.includes("发送反馈")), "the feedback dialog");
  await e2e.shot("feedback");
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await e2e.waitFor(() => ![...document.querySelectorAll("button")].some((b) => b.textContent.includes("发送反馈")), "the dialog closed");
  await e2e.click('[data-action="network"]', "the network inspection button");
  await e2e.sleep(4000);  // the window loads its own page
  if (document.querySelector('[role="alert"]')?.textContent.trim()) throw new Error("opening the window failed");
  await e2e.shot("network");
});
