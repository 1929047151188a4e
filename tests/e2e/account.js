// The account menu and the plugin market: sign in through the browser flow against the
// loopback account service, see who is signed in, then the market panel with the
// demo's installed plugin and catalogue.
e2e.run("account", async () => {
  const toggle = await e2e.waitFor(() => document.querySelector('[data-action="account-menu"]'), "the account menu");
  toggle.click();
  (await e2e.waitFor(() => document.querySelector('[data-action="account-login"]'), "the sign-in entry")).click();
  await e2e.waitFor(() => document.querySelector(".account-menu__link"), "the sign-in link");
  e2e.log("sign-in started");
  const who = await e2e.waitFor(
    () => document.querySelector('.account-menu[data-account="signed-in"] .account-menu__who'),
    "the signed-in account",
    30000,
  );
  if (!who.textContent.includes("E2E Tester")) throw new Error("signed in as " + JSON.stringify(who.textContent));
  e2e.log("signed in as " + who.textContent.trim());
  await e2e.shot("account");

  toggle.click();
  const nav = await e2e.waitFor(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "技能和应用"),
    "the skills and apps entry",
  );
  nav.click();
  const market = await e2e.waitFor(() => document.querySelector('[data-panel="plugin-market"][data-ready="yes"]'), "the market", 30000);
  market.scrollIntoView();
  await e2e.waitFor(() => market.querySelector('[data-installation="inst-kyn.git-insights"]'), "the installed plugin");
  await e2e.waitFor(() => market.querySelector('[data-plugin="kyn.issue-tracker"]'), "the catalogue");
  const alert = market.querySelector('[role="alert"]');
  if (alert) throw new Error("the market shows an error: " + alert.textContent);
  (await e2e.waitFor(() => market.querySelector('[data-action="market-panel"]'), "the panel button")).click();
  const frame = await e2e.waitFor(() => market.querySelector(".market-frame iframe"), "the plugin panel");
  if (frame.getAttribute("sandbox") !== "allow-scripts") throw new Error("panel sandbox " + frame.getAttribute("sandbox"));
  frame.scrollIntoView();
  e2e.log("market shown");
  await e2e.shot("market");

  // An install link handed to a second launch ends in the plan of that plugin.
  const plan = await e2e.waitFor(() => document.querySelector('.market-dialog[data-plan]'), "the install plan of the link", 60000);
  if (!plan.textContent.includes("Issue Tracker 0.9.1")) throw new Error("the plan is for " + JSON.stringify(plan.textContent));
  e2e.log("link planned");
  await e2e.shot("link");
});
