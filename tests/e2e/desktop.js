// Desktop control: not available while the desktop's accessibility is off, then turned on
// from the settings page; kyn-core-fake's agent then finds the fixture window, selects it
// and presses its button while the strip shows the target. The script reads the fixture's
// label back and says when; the page then turns control off.
e2e.run("desktop", async () => {
  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="desktop"]', "the desktop section");
  const status = () => document.querySelector(".desktop-control__status")?.textContent.trim() || "";
  // The desktop's accessibility starts off: the section says what to turn on.
  const permission = "需要辅助功能权限。请开启系统的辅助功能支持，然后重新开启。";
  await e2e.waitFor(() => status() === permission, "the permission text while accessibility is off", 20000);
  await e2e.shot("permission");
  // The script has turned accessibility on, as the user does in the desktop's settings; the
  // switch now turns control on.
  if (document.querySelector(".desktop-ai-strip")) throw new Error("the strip shows while control is off");
  const strip = () => document.querySelector("section.desktop-ai-strip");
  const target = () => strip()?.querySelector(".desktop-ai-strip__target")?.textContent || "";
  // A step that fails (the accessibility bus times out on a busy machine) turns control off,
  // as it should; the user turns it on again, and so does this script, a few times.
  let turnedOn = 0;
  // Turning on can itself meet a failing step and end off again before it is seen on:
  // that counts as one more time off.
  const turnOn = async () => {
    for (;;) {
      if (++turnedOn > 6) throw new Error("control was turned off " + (turnedOn - 1) + " times");
      if (turnedOn > 1) e2e.log("control went off; on again");
      await e2e.click(".desktop-control__switch", "the desktop control switch");
      try {
        await e2e.waitFor(() => status() === "已开启", "control on", 20000);
        return;
      } catch (err) {
        if (status() !== "已关闭") throw err;
      }
    }
  };
  await turnOn();
  for (const end = Date.now() + e2e.limit(60000); target() !== "kyn fixture"; await e2e.sleep(100)) {
    if (Date.now() > end)
      throw new Error("timed out waiting for the selected fixture window on the strip; status: " + status());
    if (status() === "已关闭") await turnOn();
  }
  const line = strip().querySelector(".desktop-ai-strip__status").textContent.trim();
  if (line !== "允许 AI 桌面控制 · 已开启") throw new Error("strip status reads " + line);
  e2e.log("target selected");
  await e2e.shot("strip");

  // The script reads the fixture's label; its answer comes as a file the page cannot see,
  // so it waits for the acknowledgement of this step instead.
  let acked = false;
  const pressed = e2e.shot("pressed").then(() => (acked = true));
  while (!acked) {
    if (status() === "已关闭") await turnOn();
    await e2e.sleep(250);
  }
  await pressed;
  await e2e.click(".desktop-ai-strip__off", "the strip's turn-off button");
  await e2e.waitFor(() => !strip(), "the strip gone", 20000);
  await e2e.waitFor(() => status() === "已关闭", "control off", 20000);
  if (document.querySelector(".desktop-control__switch").getAttribute("aria-checked") !== "false")
    throw new Error("the switch still shows on");
});
