// Updates: the automatic check at start shows 1.1.0 in the title bar; the settings
// section's own check finds it too; "更新" downloads it, and a download the server stalls
// fails with a retry that downloads it again; ready, the section asks before installing,
// and "安装" installs it.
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

  // The server sends the first download's headers and then nothing: after the stall limit
  // the section says so beside its retry, which the user clicks with the pointer.
  await e2e.click(() => document.querySelector(".update-status .update-primary"), "the update button");
  const stalled = "更新服务器长时间没有发送数据，请检查网络或代理后重试。";
  const band = await e2e.waitFor(
    () => [...document.querySelectorAll(".update-band")].find((b) => b.textContent.includes(stalled)),
    "the stalled download's error",
    180000,
  );
  if (!band.textContent.includes("下载失败")) throw new Error("the stall is not told as a failed download: " + band.textContent);
  await e2e.shot("stalled");
  await e2e.point("retry", () => [...band.querySelectorAll("button")].find((b) => b.textContent.trim() === "重试下载"), "重试下载");
  const dialog = await e2e.waitFor(() => document.querySelector(".update-dialog"), "the installation question", 120000);
  if (!dialog.textContent.includes("1.1.0")) throw new Error("the question does not name the version");
  await e2e.shot("confirm");
  await e2e.click(() => [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "安装"), "安装");
  e2e.log("install confirmed");
});
