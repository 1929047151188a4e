// Second launch: the setting saved before the restart is shown.
e2e.run("settings kept", async () => {
  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="git"]', "the Git section");
  const marker = '[data-field="gitCommitMarker"] [role="switch"]';
  await e2e.waitFor(() => document.querySelector(marker), "the signature switch");
  await e2e.sleep(500);
  const state = document.querySelector(marker).getAttribute("aria-checked");
  if (state !== "false") throw new Error("the signature switch is " + state + " after the restart");
  await e2e.shot("kept");
});
