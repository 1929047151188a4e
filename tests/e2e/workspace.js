// The workspace tools against kyn-core-fake's demo: the file tree of the preview
// panel, the git menu of the workspace's repository (stage, commit, push), and the
// search palette finding a file by name and by content.
e2e.run("workspace", async () => {
  const text = (el) => (el?.textContent || "").replace(/\s+/g, " ").trim();
  const setInput = (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  // The preview panel opens from the palette's command list.
  await e2e.click("button.titlebar__search", "the search button");
  await e2e.click('.palette [data-command="panel.preview.toggle"]', "the preview toggle");
  const src = await e2e.waitFor(() => document.querySelector('.file-row[data-path="src"]'), "the src folder in the tree", 30000);
  const rows = [...document.querySelectorAll(".file-tree > .file-row")].map((r) => r.dataset.path);
  if (rows.includes("node_modules")) throw new Error("node_modules listed: " + JSON.stringify(rows));
  if (rows.indexOf("src") > rows.indexOf("hello-files.txt")) throw new Error("folders not first: " + JSON.stringify(rows));
  src.click();
  await e2e.waitFor(() => document.querySelector('.file-row[data-path="src/main.txt"]'), "src/main.txt after expanding");
  e2e.log("tree: " + JSON.stringify([...document.querySelectorAll(".file-row")].map((r) => r.dataset.path)));
  await e2e.shot("tree");

  // A file chosen in the tree opens as a text preview in the panel's preview tab.
  await e2e.click('.file-row[data-path="src/main.txt"]', "src/main.txt in the tree");
  await e2e.waitFor(
    () => text(document.querySelector(".preview-body .preview-file__code")).includes("a needle in the source"),
    "the text preview of src/main.txt",
    30000,
  );
  await e2e.shot("preview");
  // Opened in another application: the editor (the first installed one, with no default
  // saved) gets the file.
  await e2e.click('.preview-header [data-action="open-external"]', "用外部应用打开");

  // A PDF opens as a document in the panel, drawn by the engine's own viewer.
  await e2e.click(() => [...document.querySelectorAll(".preview-tabs [role=tab]")].find((b) => text(b) === "文件"), "the files tab");
  await e2e.click('.file-row[data-path="report.pdf"]', "report.pdf in the tree");
  const frame = await e2e.waitFor(() => document.querySelector(".preview-body iframe.preview-asset"), "the PDF's frame", 30000);
  if (frame.hasAttribute("sandbox")) throw new Error("the PDF frame is sandboxed");
  await e2e.waitFor(() => frame.contentDocument?.readyState === "complete", "the PDF loaded", 30000);
  e2e.log("pdf: " + frame.getAttribute("src"));
  await e2e.shot("pdf");

  // The workspace's repository has one uncommitted change; the test script adds a file
  // while the tree is photographed, so the menu shows two.
  await e2e.click("button.git-menu__chip", "the git chip");
  await e2e.waitFor(() => text(document.querySelector(".git-repo__counts")).startsWith("2 改动"), "two changes in the menu", 30000);
  e2e.log("git menu: " + text(document.querySelector(".git-menu__panel")));
  await e2e.shot("git");
  await e2e.click('.git-repo button[data-action="stage"]', "stage all");
  await e2e.waitFor(() => text(document.querySelector(".git-notice")).includes("已暂存全部变更"), "the staged notice");
  await e2e.click('.git-repo button[data-action="suggest"]', "commit (suggest)");
  const draft = await e2e.waitFor(() => document.querySelector(".git-draft textarea"), "the message draft");
  if (!draft.value.startsWith("docs: update added.txt, notes.txt")) throw new Error("draft " + JSON.stringify(draft.value));
  await e2e.click('.git-repo button[data-action="commit"]', "commit");
  await e2e.waitFor(() => /已提交 [0-9a-f]{7}/.test(text(document.querySelector(".git-notice"))), "the commit notice");
  await e2e.click('.git-repo button[data-action="push"]', "push");
  await e2e.waitFor(() => text(document.querySelector(".git-notice")).includes("已推送"), "the push notice");
  // What the menu shows is read again after each step, not kept from before it.
  await e2e.waitFor(() => text(document.querySelector(".git-repo")).includes("工作区干净"), "the clean repository after the push");
  if (!text(document.querySelector(".git-repo__counts")).startsWith("0 改动 · 0 已暂存 · ↑0")) {
    throw new Error("stale counts after the push: " + text(document.querySelector(".git-repo__counts")));
  }
  e2e.log("git done: " + text(document.querySelector(".git-repo")));
  document.querySelector("button.git-menu__chip").click();

  // A capture made by hand lands on the board and is found by the search below.
  await e2e.click('.preview-tabs [data-tab="captures"]', "the capture board tab");
  await e2e.click('.capture-board button[aria-label="手动新建采集"]', "the new capture button");
  const editor = await e2e.waitFor(() => document.querySelector(".capture-editor"), "the capture editor");
  setInput(editor.querySelector("input"), "Release needle checklist");
  setInput(editor.querySelector("textarea"), "1. tag\n2. publish");
  await e2e.click('.capture-editor button[data-action="save-capture"]', "save capture");
  await e2e.waitFor(() => text(document.querySelector(".capture-card")).includes("Release needle checklist"), "the capture card", 30000);

  // Quoting it puts it above the composer; 采集 on a finished reply opens the editor for that reply.
  await e2e.click('.capture-card button[aria-label="引用"]', "the quote button");
  await e2e.waitFor(() => text(document.querySelector(".composer__quote")).includes("Release needle checklist"), "the quote above the composer");
  await e2e.send("capture this reply");
  await e2e.reply("capture this reply");
  await e2e.click(() => [...document.querySelectorAll("button.message__capture")].pop(), "the 采集 button of the reply");
  await e2e.waitFor(() => document.querySelector(".capture-editor"), "the capture editor of the reply");
  await e2e.click(() => [...document.querySelectorAll(".capture-editor .dialog__actions button")].find((b) => text(b) === "取消"), "closing the editor");
  await e2e.waitFor(() => !document.querySelector(".capture-editor"), "the editor to close");

  // Search: a file by its name and a file by its content.
  await e2e.click("button.titlebar__search", "the search button");
  const input = await e2e.waitFor(() => document.querySelector(".search-palette input"), "the search input");
  setInput(input, "needle");
  await e2e.waitFor(() => document.querySelector('.search-hit[data-hit-id="file:src/main.txt"]'), "the content hit", 30000);
  await e2e.waitFor(() => document.querySelector('.search-hit[data-hit-id="file:needle-notes.md"]'), "the name hit");
  await e2e.waitFor(() => document.querySelector('.search-hit[data-hit-kind="capture"]'), "the capture hit");
  e2e.log("hits: " + JSON.stringify([...document.querySelectorAll(".search-hit")].map((h) => text(h))));
  await e2e.shot("search");
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
  await e2e.waitFor(() => !document.querySelector(".search-palette"), "the palette closed");

  // The workspace's context menu opens the folder in the same application.
  const group = await e2e.waitFor(() => document.querySelector(".ws-group.active"), "the active workspace in the sidebar");
  const box = group.getBoundingClientRect();
  group.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: box.left + 8, clientY: box.top + 8 }));
  await e2e.click('.ws-context [data-action="open-external"]', "在外部应用中打开");

  // The settings' diagnostics open the log folder in the desktop's file manager.
  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="about"]', "the about section");
  await e2e.click('.settings-page [data-action="logs"]', "打开日志目录");
});
