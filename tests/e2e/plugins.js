// Plugin search and install on the skills and apps page: a search answered by the
// demo index, the permission question, and the install after consent.
e2e.run("plugins", async () => {
  const nav = await e2e.waitFor(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "技能和应用"),
    "the skills and apps entry",
  );
  nav.click();
  const input = await e2e.waitFor(() => document.querySelector('.plugin-search input[type="search"]'), "the plugin search");
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "lint");
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.form.requestSubmit();
  const card = await e2e.waitFor(() => document.querySelector('.plugin-card[data-plugin="lint-helper"]'), "the search result");
  if (!card.textContent.includes("process.spawn")) throw new Error("permissions not shown: " + card.textContent);
  card.querySelector("button").click();
  const dialog = await e2e.waitFor(() => document.querySelector('.plugin-confirm[role="dialog"]'), "the permission question");
  if (!dialog.textContent.includes("fs.read")) throw new Error("the question lacks the permissions: " + dialog.textContent);
  e2e.log("asked for permissions");
  await e2e.shot("confirm");
  dialog.querySelector(".plugin-confirm__ok").click();
  const done = await e2e.waitFor(() => document.querySelector('.plugin-search [role="status"]'), "the install notice", 60000);
  if (done.textContent !== "已安装 lint-helper 1.4.0") throw new Error("install notice " + done.textContent);
  const alert = document.querySelector('.plugin-search [role="alert"]');
  if (alert) throw new Error("plugin search shows an error: " + alert.textContent);
  e2e.log("plugin installed");
  await e2e.shot("installed");
});
