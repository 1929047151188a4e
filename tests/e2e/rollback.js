// Rollback: the demo's turn that changed the repository's notes.txt is rolled back from
// the control on its request; the harness points at it and clicks with the real pointer.
e2e.run("rollback", async () => {
  const request = "在 notes.txt 里记下第二行";
  const user = () => e2e.messages("user").find((m) => (m.textContent || "").includes(request));
  const message = await e2e.waitFor(user, "the request of the turn that changed a file", 60000);
  await e2e.waitFor(() => document.querySelector("details.change-set"), "the turn's change set");
  message.scrollIntoView({ block: "center" });
  // Tells the harness where an element is, again whenever the page moves it (the
  // workspace's git strip arrives late), until `done` holds.
  const pointAt = async (name, el, done, what) => {
    let told = "";
    await e2e.waitFor(() => {
      const r = el.getBoundingClientRect();
      const at = `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
      if (at !== told) e2e.log(`${name} at ${(told = at)}`);
      return done();
    }, what);
    e2e.log(`${name} pointed`);
  };
  // The git views describe the uncommitted change the turn left.
  const dirtyBadge = () => document.querySelector('.git-badge__chip [data-count="dirty"]')?.textContent ?? "";
  const menuCompact = () => document.querySelector(".git-menu__compact")?.textContent ?? "";
  await e2e.waitFor(() => dirtyBadge() === "1" && menuCompact().startsWith("1 "), "the git views to show the change", 60000);
  const button = message.querySelector('[data-action="rollback"]');
  if (!button || button.disabled) throw new Error("the request offers no rollback");
  // Pointed at, the message shows its control.
  await pointAt("rollback", button, () => button.matches(":hover") && getComputedStyle(button.parentElement).opacity === "1", "the control under the pointer");
  await e2e.shot("control");
  const confirm = await e2e.waitFor(() => user()?.querySelector('[data-action="confirm-rollback"]'), "the confirmation");
  await e2e.shot("confirm");
  await pointAt("confirm", confirm, () => confirm.matches(":hover"), "the confirmation under the pointer");
  await e2e.waitFor(() => !user(), "the transcript cut before the request");
  if (!e2e.messages("assistant").some((m) => (m.textContent || "").includes("这是演示模式")))
    throw new Error("the message before the request went too");
  if (document.querySelector("details.change-set")) throw new Error("the rolled-back turn's change set is still shown");
  // The restored file leaves the repository clean, and the git views say so at once.
  await e2e.waitFor(() => dirtyBadge() === "" && menuCompact().startsWith("0 "), "the git views to follow the rollback");
  await e2e.shot("rolled-back");
  e2e.log("rollback ok");
});
