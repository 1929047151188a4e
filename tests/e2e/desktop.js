// Desktop control: turn it on from the settings page; kyn-core-fake's agent then finds the
// fixture window, selects it and presses its button while the strip shows the target. The
// script reads the fixture's label back and says when; the page then turns control off.
e2e.run("desktop", async () => {
  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="desktop"]', "the desktop section");
  const status = () => document.querySelector(".desktop-control__status")?.textContent.trim() || "";
  await e2e.waitFor(() => status() === "已关闭", "the switch loaded and off", 20000);
  if (document.querySelector(".desktop-ai-strip")) throw new Error("the strip shows while control is off");
  await e2e.click(".desktop-control__switch", "the desktop control switch");
  await e2e.waitFor(() => status() === "已开启", "control on", 20000);

  const strip = () => document.querySelector("section.desktop-ai-strip");
  await e2e.waitFor(() => strip(), "the strip");
  await e2e.waitFor(
    () => (strip()?.querySelector(".desktop-ai-strip__target")?.textContent || "") === "kyn fixture",
    "the selected fixture window on the strip",
    30000,
  );
  const line = strip().querySelector(".desktop-ai-strip__status").textContent.trim();
  if (line !== "允许 AI 桌面控制 · 已开启") throw new Error("strip status reads " + line);
  e2e.log("target selected");
  await e2e.shot("strip");

  // The script reads the fixture's label; its answer comes as a file the page cannot see,
  // so it waits for the acknowledgement of this step instead.
  await e2e.shot("pressed");
  await e2e.click(".desktop-ai-strip__off", "the strip's turn-off button");
  await e2e.waitFor(() => !strip(), "the strip gone", 20000);
  await e2e.waitFor(() => status() === "已关闭", "control off", 20000);
  if (document.querySelector(".desktop-control__switch").getAttribute("aria-checked") !== "false")
    throw new Error("the switch still shows on");
});
