// A data folder that takes no write (prefixed by the test script with
// `const STORAGE = {phase, language, folder, automation, workspace}`): a save is refused in
// the page's words, naming the file, and the list stays what the file holds; at start-up
// the page says the folder takes no write; a long workspace path is refused; a huge folder
// is listed up to the limit and says so.
e2e.run("storage", async () => {
  const rt = await import("/wails/runtime.js");
  const en = STORAGE.language === "en";
  const text = (el) => (el?.textContent || "").replace(/\s+/g, " ").trim();
  const chinese = /[\u3000-\u9fff\uff00-\uffef]/;
  const inLanguage = (t) => (en ? !chinese.test(t) : chinese.test(t));
  const pages = () => [...document.querySelectorAll(".sidebar-panel__pages button")];
  const automationsName = en ? "Automation" : "自动化";
  await e2e.waitFor(() => pages().find((b) => text(b) === automationsName), "the page in its language", 60000);

  const cards = () => [...document.querySelectorAll(".auto-card")].map((c) => text(c.querySelector("h3, .auto-card__title") || c));
  const openAutomations = async () => {
    pages().find((b) => text(b) === automationsName).click();
    await e2e.waitFor(() => document.querySelector('[data-page-view="automations"]'), "the automations page");
  };
  const field = (name) => document.querySelector(`.auto-editor [name="${name}"]`);
  const type = (name, value) => {
    const el = field(name);
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const saveAutomation = async (title) => {
    await e2e.click('[data-action="create"]', "the create button");
    await e2e.waitFor(() => field("title"), "the editor");
    type("title", title);
    type("prompt", "check the workspace");
    type("schedule", "");
    await e2e.click('.auto-editor [data-action="save"]', "the save button");
  };
  const refusal = (what) =>
    e2e.waitFor(() => {
      const e = document.querySelector(".auto-editor .error");
      return e && text(e).includes(STORAGE.automation) ? e : null;
    }, what);
  // A save of the settings documents through the bound call the settings page makes.
  const saveSettings = () =>
    rt.Call.ByName("BridgeService.SaveSettings", { language: STORAGE.language, persona: { assistantName: "not saved" } }).then(
      () => "saved",
      (e) => String(e && e.message ? e.message : e),
    );
  const notice = () => document.querySelector('[data-stored-file-notice="data_folder"]');

  if (STORAGE.phase === "fill") {
    await openAutomations();
    await saveAutomation(STORAGE.kept);
    await e2e.waitFor(() => cards().some((c) => c.includes(STORAGE.kept)), "the first automation's card");
    // The test script fills the disk while the picture is taken.
    await e2e.shot("saved");
    await saveAutomation(STORAGE.lost);
    const refused = await refusal("the refused save on a full disk");
    const words = text(refused);
    e2e.log("refused: " + words);
    if (!words.startsWith("无法写入 ") || !words.includes("磁盘空间已满")) throw new Error("not the full disk's words: " + words);
    await e2e.shot("full-refused");
    if (cards().some((c) => c.includes(STORAGE.lost))) throw new Error("the refused automation is listed: " + JSON.stringify(cards()));
    const settings = await saveSettings();
    e2e.log("settings: " + settings);
    if (!settings.includes("磁盘空间已满") || !settings.includes(".kyn")) throw new Error("settings save on a full disk: " + settings);
    return;
  }

  // A restart on the folder that takes no write: the page says so at once.
  const n = await e2e.waitFor(notice, "the data folder's notice", 60000);
  const said = text(n.querySelector("span"));
  e2e.log("notice: " + said);
  if (!said.includes(STORAGE.folder) || !said.includes(STORAGE.reason) || !inLanguage(said.replace(STORAGE.folder, "")))
    throw new Error("the notice does not say which folder and why: " + said);
  await openAutomations();
  await e2e.waitFor(() => cards().some((c) => c.includes(STORAGE.kept)), "the kept automation's card");
  if (cards().some((c) => c.includes(STORAGE.lost))) throw new Error("an automation never saved is listed: " + JSON.stringify(cards()));
  await e2e.shot(STORAGE.phase + "-notice");

  if (STORAGE.phase === "readonly") {
    await saveAutomation(STORAGE.lost);
    const words = text(await refusal("the refused save on a read-only disk"));
    e2e.log("refused: " + words);
    if (!words.includes(STORAGE.reason) || !inLanguage(words.replace(STORAGE.automation, ""))) throw new Error("not the read-only disk's words: " + words);
    await e2e.shot("readonly-refused");
    const settings = await saveSettings();
    e2e.log("settings: " + settings);
    if (!settings.includes(STORAGE.reason)) throw new Error("settings save on a read-only disk: " + settings);
    // The user gives up the refused template: the editor's cancel button.
    await e2e.click(".auto-editor .dialog__actions button:not([data-action])", "the editor's cancel button");
    await e2e.waitFor(() => !document.querySelector(".auto-editor"), "the editor closed");
  }

  // A workspace path longer than the system takes is refused when chosen.
  const long = STORAGE.workspace + "/" + "d".repeat(200) + ("/" + "e".repeat(250)).repeat(16);
  const chosen = await rt.Call.ByName("BridgeService.SelectWorkspace", long).then(
    () => "selected",
    (e) => String(e && e.message ? e.message : e),
  );
  e2e.log("long path: " + chosen.slice(0, 200));
  if (!chosen.includes("4096") || !inLanguage(chosen)) throw new Error("the long path was not refused in the page's words: " + chosen.slice(0, 200));

  // A folder of more entries than a listing carries: the first ones, and a line that says so.
  await e2e.click("button.titlebar__search", "the search button");
  await e2e.click('.palette [data-command="panel.preview.toggle"]', "the preview toggle");
  const many = await e2e.waitFor(() => document.querySelector('.file-row[data-path="many"]'), "the big folder in the tree", 30000);
  many.click();
  const note = await e2e.waitFor(() => document.querySelector('[data-listing-truncated="many"]'), "the note of the cut listing", 60000);
  const rows = document.querySelectorAll('.file-row[data-path^="many/"]').length;
  e2e.log("listed " + rows + ": " + text(note));
  if (rows !== 4000 || !text(note).includes("4000") || !inLanguage(text(note))) throw new Error("the big folder: " + rows + " rows, " + text(note));
  note.scrollIntoView({ block: "end" });
  await e2e.shot(STORAGE.phase + "-limited");
});
