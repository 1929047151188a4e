// Updates: the automatic check at start shows 1.1.0 in the title bar; the settings
// section's own check finds it too; "更新" downloads it; ready, the section asks before
// installing, and "安装" installs it.
e2e.run("update", async () => {
  const indicator = await e2e.waitFor(
    () => document.querySelector(".update-indicator__button")?.textContent.includes("1.1.0") && document.querySelector(".update-card"),
    "the update card in the title bar",
    60000,
  );
  const notes = indicator.querySelector(".update-card__notes");
  if (!notes?.querySelector("strong") || notes.querySelector("b")) throw new Error("release notes are not rendered safely");
  await e2e.shot("indicator");
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));

  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="update"]', "the software update section");
  await e2e.click(".update-check-button", "the check button");
  await e2e.waitFor(() => document.querySelector(".update-status")?.textContent.includes("新版本 1.1.0"), "1.1.0 in the section");
  await e2e.shot("settings");

  await e2e.click(() => document.querySelector(".update-status .update-primary"), "the update button");
  const dialog = await e2e.waitFor(() => document.querySelector(".update-dialog"), "the installation question", 120000);
  if (!dialog.textContent.includes("1.1.0")) throw new Error("the question does not name the version");
  await e2e.shot("confirm");
  await e2e.click(() => [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "安装"), "安装");
  e2e.log("install confirmed");
});
