// The native file dialogs as a user meets them: the test script answers the real GTK
// dialogs with the keyboard. A file picked after the attachment dialog stayed open for
// 35 seconds still arrives; a folder picked in 选择工作区目录… becomes the workspace and
// joins the history; the folders picked for recordings and for the update cache are shown
// as theirs. In English the workspace and storage choosers are English too, their titles,
// buttons and GTK's own texts (the test pictures them open).
e2e.run("dialogs", async () => {
  const text = (el) => (el?.textContent || "").replace(/\s+/g, " ").trim();
  const settle = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const timedOut = () => e2e.alerts().find((a) => a.includes("调用超时")) || "";

  // The attachment dialog, left open while the user browses.
  let late = "";
  const watch = setInterval(() => (late = late || timedOut()), 200);
  await e2e.point("attach", "button.composer__attach", "添加附件");
  const pill = await e2e.waitFor(() => document.querySelector('.attachment-pill[data-path$="/note.txt"]'), "the file picked late", 180000);
  clearInterval(watch);
  if (late) throw new Error("the dialog gave up while the user browsed: " + late);
  e2e.log("attached after the wait: " + pill.dataset.path);
  await e2e.shot("attached");

  // 选择工作区目录…: the folder picked becomes the workspace and joins the history.
  await e2e.point("workspace-menu", "button.ws-menu__trigger", "the workspace menu");
  await e2e.point("choose-folder", '[data-action="choose-folder"]', "选择工作区目录…");
  await e2e.waitFor(() => text(document.querySelector(".ws-menu__name")) === "picked", "the picked folder as the workspace", 60000);
  await e2e.waitFor(() => document.querySelector('.ws-group.active[data-workspace$="/picked"]'), "the picked folder in the sidebar", 30000);
  await e2e.click("button.ws-menu__trigger", "the workspace menu");
  const history = await e2e.waitFor(() => {
    const items = [...document.querySelectorAll(".ws-menu__panel .ws-menu__item")].map(text);
    return items.some((t) => t.startsWith("picked")) ? items : null;
  }, "the picked folder in the history");
  e2e.log("workspace menu: " + JSON.stringify(history));
  if (e2e.alerts().length) throw new Error("errors shown: " + JSON.stringify(e2e.alerts()));
  await e2e.shot("workspace");
  await e2e.click("button.ws-menu__trigger", "the workspace menu");

  // The recording's 更改 asks for the folder recordings are saved in.
  await e2e.click("button.composer__record", "the record button");
  await e2e.click(".rec-panel .rec-more", "更多选项");
  await e2e.point("recording-folder", ".rec-options .rec-text-button", "更改");
  const folder = await e2e.waitFor(() => {
    const shown = text(document.querySelector(".rec-folder"));
    return shown.endsWith("/clips") ? shown : null;
  }, "the picked folder as the recordings' folder", 60000);
  e2e.log("recordings go to " + folder);
  if (e2e.alerts().length) throw new Error("errors shown: " + JSON.stringify(e2e.alerts()));
  await e2e.shot("recording-folder");
  await e2e.click(".rec-panel__head .rec-icon", "收起");

  // A storage folder is picked in a chooser titled with the folder's name.
  const storage = async (step, ending, heading) => {
    await e2e.click('.sidebar-panel [data-nav="settings"]', "the settings entry");
    await e2e.click('.settings-nav [data-section="about"]', "the about section");
    // Translated in one pass once its heading is: the rows no longer move.
    await e2e.waitFor(() => text(document.querySelector(".settings-section__head h2")) === heading, "the section titled " + heading);
    await settle();
    await e2e.point(step, '[data-field="updateCacheDir"] .settings-button', "the update cache's choose button");
    const shown = await e2e.waitFor(() => {
      const path = text(document.querySelector('[data-field="updateCacheDir"] .settings-path'));
      return path.endsWith(ending) ? path : null;
    }, "the picked update cache folder", 60000);
    e2e.log("update cache in " + shown);
    if (e2e.alerts().length) throw new Error("errors shown: " + JSON.stringify(e2e.alerts()));
  };
  await storage("storage-folder", "/cache_zh", "关于");

  // English is chosen with the keyboard; the same chooser then speaks English.
  await e2e.click('.sidebar-panel [data-nav="settings"]', "the settings entry");
  await e2e.click('.settings-nav [data-section="general"]', "the general section");
  const select = await e2e.waitFor(() => document.querySelector('[data-field="language"] select'), "the language choice");
  select.focus();
  e2e.log("press Down");
  await e2e.waitFor(() => document.documentElement.lang === "en", "the page in English", 60000);
  await storage("storage-folder-en", "/cache_en", "About");
  await e2e.click('.sidebar-panel [data-nav="chat"]', "the chat entry");
  await e2e.point("workspace-menu-en", "button.ws-menu__trigger", "the workspace menu");
  await e2e.point("choose-folder-en", '[data-action="choose-folder"]', "Choose workspace folder…");
  await e2e.waitFor(() => document.querySelector('.ws-group.active[data-workspace$="/english"]'), "the folder picked in English as the workspace", 60000);
  if (e2e.alerts().length) throw new Error("errors shown: " + JSON.stringify(e2e.alerts()));
});
