// One home, one kyn-gui: this page is the first launch's. While the test script starts
// further launches of kyn-gui on the same home, each from a runtime folder of its own,
// the page saves automations one after another; every one must be in the stored file.
e2e.run("instances", async () => {
  const rt = await import("/wails/runtime.js");
  await e2e.waitFor(() => document.querySelector("button.composer__send, textarea.composer__input"), "the page", 60000);
  e2e.log("page up");
  await e2e.acknowledged("save");
  let state = {};
  for (let i = 1; i <= INSTANCES_SAVES; i++) {
    state = await rt.Call.ByName("BridgeService.SaveAutomationTemplate", {
      title: `saved-${i}`,
      prompt: `automation ${i} of the first launch`,
      schedule: "",
      enabled: false,
    });
    if (i % 5 === 0) e2e.log("saved " + i);
  }
  const saved = (state.automationTemplates || []).filter((t) => String(t.title).startsWith("saved-")).length;
  if (saved !== INSTANCES_SAVES) throw new Error(`the page holds ${saved} of ${INSTANCES_SAVES} automations`);
  e2e.log("all saved");
});
