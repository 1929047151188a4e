// The browser panel: opened from the preview panel, a native tab created from its
// tab strip, a local page opened from the address bar; the page must be drawn by the
// native view exactly over the rectangle the panel reserves. Clicked by the harness,
// the page tries to move to a file outside the workspace and is refused.
e2e.run("browser", async () => {
  // The window before anyone opened the browser: the test script counts the engine's processes.
  await e2e.shot("idle");
  await e2e.click("button.titlebar__search", "the search button");
  await e2e.click('.palette [data-command="panel.preview.toggle"]', "the preview toggle");
  await e2e.click('.preview-tabs [data-tab="browser"]', "the browser tab");
  await e2e.waitFor(() => document.querySelector(".browser-panel"), "the browser panel");
  // Real tabs carry the shared badge when active; the placeholder does not.
  const realTabs = () => [...document.querySelectorAll(".browser-tab")].filter((t) => t.querySelector("[aria-label^='关闭']"));
  // The panel's first frame report starts the host.
  await e2e.waitForCall("BridgeService.BrowserHostState", (s) => s.running, "the browser host");
  const before = realTabs().length;
  await e2e.click('.browser-panel button[aria-label="新建标签页"]', "the new-tab button");
  await e2e.waitFor(() => {
    const tabs = realTabs();
    return tabs.length === before + 1 && tabs.at(-1).classList.contains("active");
  }, "the new native tab, active", 30000);
  const input = document.querySelector('.browser-address input');
  input.focus();
  input.value = window.KYN_E2E_PAGE;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  let seen = "";
  const tab = await e2e
    .waitFor(() => {
      seen = [...document.querySelectorAll(".browser-tab")].map((t) => (t.classList.contains("active") ? "*" : "") + t.textContent).join(" | ");
      const t = document.querySelector(".browser-tab.active .browser-tab__title");
      return t && t.textContent === "E2E magenta" ? t : null;
    }, "the page's title in the tab strip", 30000)
    .catch((err) => {
      throw new Error(err.message + " (tabs: " + seen + ")");
    });
  e2e.log("tab: " + tab.textContent + " / " + document.querySelector(".browser-pill").textContent);
  const r = document.querySelector(".browser-viewport").getBoundingClientRect();
  e2e.log(`rect ${Math.round(r.left)} ${Math.round(r.top)} ${Math.round(r.width)} ${Math.round(r.height)}`);
  await e2e.shot("browser");

  // The harness clicks the page, which then tries to show a file outside the workspace:
  // the panel's error line says why it stayed.
  const reason = await e2e.waitFor(() => {
    const line = document.querySelector(".browser-panel .browser-error[role=alert]");
    return line && line.textContent.trim() === "本地文件不在工作区预览目录内，不能打开" ? line : null;
  }, "the reason of the refused move in the panel's error line", 60000);
  e2e.log("refused: " + reason.textContent);
  // The error line takes its room above the page, which follows the viewport down.
  const after = document.querySelector(".browser-viewport").getBoundingClientRect();
  e2e.log(`refused-rect ${Math.round(after.left)} ${Math.round(after.top)} ${Math.round(after.width)} ${Math.round(after.height)}`);
  await e2e.shot("refused");

  // Overlays are drawn over the page, so the native view gives way while one is open: the
  // search palette, and the skin repository dialog of the settings.
  const modal = () => document.documentElement.dataset.kynModal;
  await e2e.click("button.titlebar__search", "the search button");
  await e2e.waitFor(() => document.querySelector(".search-palette") && modal() === "1", "the palette, counted as a modal");
  await e2e.shot("palette");
  document.querySelector(".search-palette input").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
  await e2e.waitFor(() => !document.querySelector(".search-palette") && !modal(), "the palette closed");
  await e2e.shot("palette-closed");

  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="appearance"]', "the appearance section");
  await e2e.shot("appearance");
  await e2e.click(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "从 GitHub 导入"), "从 GitHub 导入");
  await e2e.waitFor(() => document.querySelector(".skin-dialog") && modal() === "1", "the skin repository dialog, counted as a modal");
  await e2e.shot("skin-dialog");
  document.querySelector(".skin-dialog-backdrop").click();
  await e2e.waitFor(() => !document.querySelector(".skin-dialog") && !modal(), "the skin dialog closed");

  // The settings' browser section: on this dev build with no browser-control runtime
  // installed, the Chrome control block asks for the components.
  await e2e.click('.settings-nav button[data-section="browser"]', "the browser section");
  const status = await e2e.waitFor(() => {
    const s = document.querySelector('[data-section="chrome-control"] [role=status]');
    return s && s.textContent.includes("浏览器组件") ? s : null;
  }, "the Chrome control status", 15000);
  e2e.log("chrome control: " + status.textContent);
  await e2e.shot("settings");
});
