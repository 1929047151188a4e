// Screen recording from the composer: a display chosen in the panel, three seconds
// recorded, the saved recording attached to the composer, then renamed and deleted in
// the recordings list.
e2e.run("recording", async () => {
  const rt = await import("/wails/runtime.js");
  await e2e.click("button.composer__record", "the record button");
  const source = await e2e.waitFor(() => document.querySelector('.rec-source[data-source-id^="screen:"]'), "a display", 30000);
  source.click();
  await e2e.waitFor(() => document.querySelector(".rec-source.selected"), "the display selected");
  await e2e.shot("recording-panel");

  await e2e.click("button.rec-start", "the start button");
  await e2e.waitFor(() => document.querySelector('.rec-pill[data-phase="countdown"]'), "the countdown pill", 10000);
  await e2e.waitFor(() => document.querySelector('.rec-pill[data-phase="recording"]'), "the recording pill", 15000);
  // A terminal for the environment check of the test script.
  await rt.Call.ByName("BridgeService.CreateTerminalSession", "");
  e2e.log("recording started");
  await e2e.sleep(3000);
  await e2e.shot("recording-live");
  await e2e.click(".rec-pill__stop", "the pill's stop button");
  await e2e.waitFor(() => document.querySelector(".rec-saved"), "the saved notice", 30000);
  await e2e.waitFor(() => document.querySelector(".composer .attachment-pill[data-path$=\".mp4\"]"), "the recording in the composer", 10000);
  // The notice goes after a few seconds, and a screenshot on a busy machine can take that long.
  await e2e.click(() => [...document.querySelectorAll(".rec-saved button")].find((b) => b.textContent.trim() === "查看记录"), "the notice's view button");
  await e2e.shot("recording-saved");
  const entry = await e2e.waitFor(() => document.querySelector(".rec-entry"), "the recording in the list", 15000);
  const file = entry.querySelector(".rec-entry__file").textContent;
  if (!/^KYN-\d{8}-\d{6}-[0-9a-f]{32}\.mp4$/.test(file)) throw new Error("unexpected file name " + file);
  if (entry.querySelector(".rec-entry__missing")) throw new Error("the new recording is marked missing");
  e2e.log("listed: " + file);
  await e2e.shot("recording-list");

  const menuItem = async (text) => {
    document.querySelector('.rec-entry [aria-label="更多"]').click();
    await e2e.click(() => [...document.querySelectorAll(".rec-menu__list button")].find((b) => b.textContent.trim() === text), text);
  };
  await menuItem("重命名");
  const input = await e2e.waitFor(() => document.querySelector(".rec-dialog input"), "the rename field");
  input.value = "e2e demo";
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await e2e.click(() => [...document.querySelectorAll(".rec-dialog button")].find((b) => b.textContent.trim() === "保存"), "save");
  await e2e.waitFor(() => document.querySelector(".rec-entry__file")?.textContent === "e2e demo.mp4", "the renamed file", 10000);
  e2e.log("renamed: e2e demo.mp4");
  await e2e.shot("recording-renamed");

  await menuItem("删除");
  await e2e.click(() => [...document.querySelectorAll(".rec-dialog button")].find((b) => b.textContent.trim() === "删除"), "delete");
  await e2e.waitFor(() => !document.querySelector(".rec-entry"), "the recording gone from the list", 10000);
  await e2e.waitFor(() => document.body.textContent.includes("视频已移到废纸篓"), "the trash notice");
  e2e.log("deleted");
  await e2e.shot("recording-deleted");
});
