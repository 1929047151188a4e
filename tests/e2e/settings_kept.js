// Second launch: the setting saved before the restart is shown.
e2e.run("settings kept", async () => {
  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="git"]', "the Git section");
  const marker = '[data-field="gitCommitMarker"] [role="switch"]';
  // The section may draw the default before the saved settings arrive.
  let state = "";
  await e2e
    .waitFor(() => (state = document.querySelector(marker)?.getAttribute("aria-checked") || "") === "false", "the switch off")
    .catch(() => {
      throw new Error("the signature switch is " + state + " after the restart");
    });
  await e2e.shot("kept");
});
