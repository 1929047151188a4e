// After a restart: the proxy typed in the last run is still there.
e2e.run("window kept", async () => {
  await e2e.click(() => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"), "设置");
  await e2e.click('.settings-nav button[data-section="about"]', "the about section");
  const proxy = await e2e.waitFor(() => document.querySelector('[data-field="updateProxyUrl"] input'), "the proxy field");
  await e2e.waitFor(() => proxy.value === "http://127.0.0.1:7890", "the saved proxy address").catch((err) => {
    throw new Error(err.message + " (field holds " + JSON.stringify(proxy.value) + ")");
  });
  const on = document.querySelector('[data-field="updateProxyEnabled"] [role="switch"]').getAttribute("aria-checked");
  if (on !== "true") throw new Error("the proxy switch is " + on + " after the restart");
  e2e.log("proxy kept");
});
