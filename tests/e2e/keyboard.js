// The app by keyboard alone, the keys pressed for real by the test script: a search hit
// on a message far back in a long conversation, an image pasted and its pill removed,
// an approval card whose buttons stay where they appeared, a path typed into the folder
// chooser, then the skip keys,
// a chat row's actions by Shift+Tab, the delete question and rename, the workspace
// group's menu, the pet's move, the model picker, the full-access question, the git menu
// from staging to commit, the account popover, the template editor, the layout editor,
// the palette, the terminal's way out and, in English, the palette's ranking of a page
// named by the word typed. Where the focus goes is checked after every step.
e2e.run("keyboard", async () => {
  let requests = 0;
  // Presses keys (xdotool names, in order) and waits until the page has drawn what they did.
  const keys = async (...names) => {
    const n = ++requests;
    e2e.log(`pressing on ${named(document.activeElement)}`);
    e2e.log(`keys ${n} ${names.join(" ")}`);
    await e2e.acknowledged(`keys-${n}`);
    await e2e.painted();
  };
  const type = async (text) => {
    const n = ++requests;
    e2e.log(`type ${n} ${text}`);
    await e2e.acknowledged(`type-${n}`);
    await e2e.painted();
  };
  const named = (el) => {
    if (!el) return "nothing";
    if (el === document.body) return "the page body";
    const cls = typeof el.className === "string" && el.className ? "." + el.className.trim().split(/\s+/).join(".") : "";
    const action = el.dataset?.action ? `[data-action=${el.dataset.action}]` : "";
    return `${el.tagName.toLowerCase()}${cls}${action} "${(el.getAttribute("aria-label") || el.textContent || "").trim().slice(0, 30)}"`;
  };
  // The focus's last moves, told with a failure.
  const moves = [];
  for (const type of ["focusin", "focusout"])
    document.addEventListener(type, (e) => {
      moves.push(`${type} ${named(e.target)}${e.target.isConnected ? "" : " (removed)"}`);
      if (moves.length > 8) moves.shift();
    }, true);
  // Waits until the focus passes the test; the failure says where it was.
  const focus = async (what, test) => {
    try {
      await e2e.waitFor(() => test(document.activeElement), what, 15000);
    } catch {
      const page = document.hasFocus() ? "" : " (the page has no keyboard focus)";
      const layers = document.documentElement.dataset.kynModal ? ` with ${document.documentElement.dataset.kynModal} layers open` : "";
      throw new Error(`the focus is not on ${what} but on ${named(document.activeElement)}${page}${layers}; last moves: ${moves.join(" | ")}`);
    }
    e2e.log(`focus ${what}: ${named(document.activeElement)}`);
    return document.activeElement;
  };
  const inside = (selector) => (el) => !!el?.closest?.(selector);
  const on = (el) => (a) => a === el;
  const gone = (selector) => e2e.waitFor(() => !document.querySelector(selector), selector + " to close");
  const get = (selector, what) => e2e.waitFor(() => document.querySelector(selector), what || selector);
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 4 && r.height > 4;
  };

  await get("textarea.composer__input", "the composer");
  const isComposer = (a) => !!a?.matches?.("textarea.composer__input");
  await e2e.waitFor(() => document.querySelector(".session-panel__new:not([disabled])"), "the session list");
  e2e.log("keyboard ready");

  // A search hit on a message far back: the conversation opens there, the message marked.
  const found = () => document.querySelector("article.message.message--found");
  await keys("ctrl+k");
  await focus("the palette's field", inside(".search-palette"));
  await type("lighthouse ledger");
  await get('.search-palette [data-hit-kind="message"]', "the message hit");
  const hitsShown = [...document.querySelectorAll(".search-palette [data-hit-kind]")].map((h) => h.dataset.hitId);
  await keys("Down", "Up", "Return");
  await gone(".search-palette");
  try {
    await e2e.waitFor(() => {
      const a = found();
      const view = document.querySelector(".transcript").getBoundingClientRect();
      const r = a?.getBoundingClientRect();
      return a && (a.textContent || "").includes("lighthouse ledger") && r.top >= view.top - 1 && r.top < view.bottom - 20;
    }, "the message found, marked and in view");
  } catch (err) {
    // Which message the hit named against the ids the transcript carries tells a lost jump from a wrong id.
    const shownIds = [...document.querySelectorAll(".transcript article.message")].map((a) => a.dataset.chatMessageId);
    e2e.log(`hits ${JSON.stringify(hitsShown)} transcript ids ${JSON.stringify(shownIds.slice(0, 4))} focus ${named(document.activeElement)} moves ${moves.join(" | ")}`);
    throw err;
  }
  await focus("the message found", (a) => a?.classList?.contains("message--found"));
  await e2e.shot("search-hit");

  // A new chat for what follows.
  await e2e.click(".session-panel__new", "新对话");
  await e2e.waitFor(() => !document.querySelector(".transcript article.message--user"), "the new chat");

  // An image on the clipboard is pasted as a pill; removing the pill leaves the focus in the composer.
  document.querySelector("textarea.composer__input").focus();
  e2e.log("clipboard image");
  await e2e.acknowledged("clipboard");
  await keys("ctrl+v");
  const pill = await get('.attachment-pill[data-path$=".png"]', "the pasted image's pill");
  e2e.log("pasted " + pill.dataset.path);
  await e2e.shot("pasted");
  pill.querySelector(".attachment-pill__remove").focus();
  await keys("Return");
  await gone(".attachment-pill");
  await focus("the composer after removing the pill", isComposer);

  // An approval card: its buttons stay where they appeared while the rest of the turn arrives.
  let appeared = null;
  const watch = new MutationObserver(() => {
    const b = document.querySelector('section.prompt-card button[data-decision="decline"]');
    if (b && !appeared) appeared = b.getBoundingClientRect();
  });
  watch.observe(document.body, { childList: true, subtree: true });
  await e2e.send("please approve the keyboard echo");
  await get('section.prompt-card button[data-decision="decline"]', "the approval card");
  // What follows the card: the git strip's state and the session's pending mark from the next snapshot.
  await e2e.waitFor(() => document.querySelector(".git-menu__chip") && document.querySelector(".session.active .badge--warning"), "the git strip and the chat marked 待处理");
  await e2e.painted();
  watch.disconnect();
  const decline = document.querySelector('section.prompt-card button[data-decision="decline"]');
  const now = decline.getBoundingClientRect();
  e2e.log(`decline at ${Math.round(appeared.left)},${Math.round(appeared.top)} first, ${Math.round(now.left)},${Math.round(now.top)} after`);
  if (Math.abs(now.top - appeared.top) > 1 || Math.abs(now.left - appeared.left) > 1) throw new Error(`拒绝 moved from ${appeared.top} to ${now.top}`);
  await e2e.shot("approval");
  decline.focus();
  await keys("Return");
  await gone("section.prompt-card");
  await focus("the composer after the answer", isComposer);

  // Skip keys: the first Tab stops, past the title bar and the sidebar.
  document.activeElement?.blur();
  await keys("Tab");
  await focus("the skip link to the main area", (a) => a?.dataset?.skip === "main" && shown(a));
  await e2e.shot("skip");
  await keys("Tab", "Return");
  await focus("the composer", isComposer);
  document.activeElement?.blur();
  await keys("Tab", "Return");
  await focus("the main area", (a) => a?.matches?.("main.stage"));

  // Two chats, so that a row has one under it.
  await e2e.send("automation notes from the keyboard");
  await e2e.waitFor(() => e2e.messages("assistant").length > 0 && !document.querySelector(".session-panel .session .badge--success"), "the first reply to end", 60000);
  await e2e.click(".session-panel__new", "新对话");
  await e2e.waitFor(() => document.querySelectorAll(".session-list .session").length >= 2, "two chats in the list");
  await e2e.send("a second automation chat");
  // Ended: a running chat's row offers no archive or delete.
  await e2e.waitFor(
    () => e2e.messages("assistant").length > 0 && [...document.querySelectorAll('.session-panel .session [data-action="delete"]')].every((b) => !b.disabled),
    "the replies to end",
    60000,
  );

  // A chat row's actions are reached backwards too: Shift+Tab from the row under it.
  const rows = () => [...document.querySelectorAll(".session-panel .session-list .session")];
  const upper = rows()[0];
  const upperId = upper.dataset.sessionId;
  rows()[1].querySelector(".session__open").focus();
  await keys("shift+Tab");
  const del = await focus("the upper row's 删除", (a) => a?.dataset?.action === "delete" && a.closest(".session") === upper);
  if (!shown(del)) throw new Error("the focused 删除 is not shown");
  await e2e.shot("row-actions");
  // The delete question takes the focus on its safe answer; Escape puts it away.
  await keys("Return");
  await focus("the delete question's 取消", (a) => a?.dataset?.action === "cancel-delete");
  await e2e.shot("delete-question");
  await keys("Escape");
  await gone(".session__confirm");
  await focus("the row again", (a) => a?.closest?.(".session")?.dataset.sessionId === upperId);
  // Rename: Enter keeps the focus on the row.
  upper.querySelector('[data-action="rename"]').focus();
  await keys("Return");
  await focus("the rename field", (a) => a?.matches?.("input.session__rename"));
  await keys("ctrl+a");
  await type("renamed by keys");
  await keys("Return");
  await focus("the renamed row", (a) => a?.matches?.(".session__open") && a.closest(".session")?.dataset.sessionId === upperId);
  await e2e.waitFor(() => (upper.querySelector(".session__title")?.textContent || "").includes("renamed by keys") || (document.querySelector(`.session[data-session-id="${upperId}"] .session__title`)?.textContent || "").includes("renamed by keys"), "the new title");

  // The workspace group's menu, by its own button.
  const more = await get(".ws-group.active .ws-group__more", "the workspace group's more button");
  more.focus();
  await keys("Return");
  await focus("the group menu's first item", inside(".ws-context"));
  await keys("Down");
  await focus("the group menu's second item", (a) => a?.closest?.(".ws-context") && a === document.querySelectorAll(".ws-context button")[1]);
  await e2e.shot("group-menu");
  await keys("Escape");
  await gone(".ws-context");
  await focus("the group's more button", on(more));
  const before = rows().length;
  await keys("Return", "Down", "Down", "Return");
  await e2e.waitFor(() => rows().length > before, "the chat made here");
  await focus("somewhere on the page after 在此新建对话", (a) => a && a !== document.body);

  // The pet in the window (a desktop pet's own window takes no keys) moves on the arrow keys.
  const rt = await import("/wails/runtime.js");
  await rt.Call.ByName("DesktopPetService.Mode", "inline");
  const pet = await get(".pet-inline__pet", "the pet in the window");
  const left = parseFloat(pet.style.left);
  pet.focus();
  await keys("Left", "Left");
  await e2e.waitFor(() => parseFloat(document.querySelector(".pet-inline__pet").style.left) === left - 32, "the pet two steps to the left");
  e2e.log(`pet moved from ${left} to ${document.querySelector(".pet-inline__pet").style.left}`);
  await rt.Call.ByName("DesktopPetService.Mode", "desktop");

  // The model picker.
  const chip = await get(".model-chip__button", "the model chip");
  chip.focus();
  await keys("Return");
  await focus("the model list", inside(".model-chip__menu"));
  await e2e.shot("model-picker");
  await keys("Escape");
  await gone(".model-chip__menu");
  await focus("the model chip", on(chip));

  // The full-access question keeps Tab inside and gives the focus back on Escape.
  const sandbox = await get('select[name="sandboxMode"]', "the sandbox choice");
  sandbox.focus();
  await keys("Down");
  await focus("the full-access question", inside('[data-testid="full-access-confirm"]'));
  await keys("Tab", "Tab", "Tab", "Tab", "Tab");
  await focus("still the full-access question", inside('[data-testid="full-access-confirm"]'));
  await e2e.shot("full-access");
  await keys("Escape");
  await gone('[data-testid="full-access-confirm"]');
  await focus("the sandbox choice", on(sandbox));
  if (sandbox.value === "danger-full-access") throw new Error("Escape turned full access on");

  // The git menu: Escape closes it; staging leads to the commit, the commit to its message.
  const git = await get(".git-menu__chip:not([disabled])", "the git menu");
  git.focus();
  await keys("Return");
  await focus("the git menu", inside(".git-menu__panel"));
  await keys("Escape");
  await gone(".git-menu__panel");
  await focus("the git chip", on(git));
  await keys("Return");
  (await get('.git-menu__panel [data-action="stage"]:not([disabled])', "暂存全部")).focus();
  await keys("Return");
  await focus("the commit button after 暂存全部", (a) => a?.dataset?.action === "suggest");
  await keys("Return");
  await focus("the commit message", inside(".git-draft"));
  await e2e.shot("git-message");
  await keys("Tab", "Return");
  await e2e.waitFor(() => (document.querySelector(".git-notice")?.textContent || "").includes("已提交"), "the commit");
  await focus("the git menu after the commit", inside(".git-menu__panel"));
  await keys("Escape");
  await gone(".git-menu__panel");

  // The account popover: Escape, and another page, close it.
  const account = await get('[data-action="account-menu"]', "the account button");
  account.focus();
  await keys("Return");
  await focus("the account menu", inside(".account-menu__panel"));
  await keys("Escape");
  await gone(".account-menu__panel");
  await focus("the account button", on(account));
  await keys("Return");
  await get(".account-menu__panel");
  document.querySelector('.sidebar-panel [data-nav="automations"]').click();
  await gone(".account-menu__panel");

  // The template editor.
  const create = await get('[data-action="create"]', "新增模板");
  create.focus();
  await keys("Return");
  await focus("the template editor", inside(".auto-editor"));
  await keys(...Array(14).fill("Tab"));
  await focus("still the template editor", inside(".auto-editor"));
  await keys(...Array(3).fill("shift+Tab"));
  await focus("still the template editor after Shift+Tab", inside(".auto-editor"));
  await e2e.shot("template-editor");
  await keys("Escape");
  await gone(".auto-editor");
  await focus("新增模板 again", on(create));
  // Saved with Enter, the focus goes back too.
  await keys("Return");
  await focus("the title field", (a) => a?.name === "title");
  await type("keyboard template");
  await keys("Tab", "Tab");
  await focus("the prompt", (a) => a?.name === "prompt");
  await type("say hello");
  (await get('.auto-editor [name="title"]')).focus();
  await keys("Return");
  await gone(".auto-editor");
  await focus("新增模板 after saving", on(create));

  // The layout menu and its editor: Escape closes the editor first, then the menu.
  const layout = await get('[data-action="layout-menu"]', "the layout button");
  layout.focus();
  await keys("Return");
  await focus("the layout menu", inside(".layout-menu"));
  const save = await get('.layout-menu [aria-label="保存当前布局"]', "保存当前布局");
  save.focus();
  await keys("Return");
  await focus("the layout name", (a) => a?.matches?.(".dialog input"));
  await keys("Escape");
  await focus("保存当前布局 again", on(save));
  await keys("Escape");
  await gone(".layout-menu");
  await focus("the layout button", on(layout));

  // Feedback.
  document.querySelector('.sidebar-panel [data-nav="settings"]').click();
  await e2e.click('.settings-nav [data-section="about"]', "the about section");
  const feedback = await get('[data-action="feedback"]', "the feedback button");
  feedback.focus();
  await keys("Return");
  await focus("the feedback message", (a) => a?.matches?.(".feedback-message"));
  await keys(...Array(12).fill("Tab"));
  await focus("still the feedback dialog", inside(".feedback-panel"));
  await e2e.shot("feedback");
  await keys("Escape");
  await gone(".feedback-panel");
  await focus("the feedback button", on(feedback));

  // The palette: a choice lands on its page, the focus with it.
  await keys("ctrl+k");
  await focus("the palette's field", inside(".search-palette"));
  // Without a word the palette lists the pages, the chat first.
  await e2e.waitFor(() => document.querySelector('.search-palette [data-command="page.open.chat"][aria-selected="true"]'), "the chat page in the palette");
  await keys("Return");
  await gone(".search-palette");
  await e2e.waitFor(() => document.querySelector(".chat-page"), "the chat page");
  await focus("the composer after the palette", (a) => a?.matches?.("textarea.composer__input"));

  // The terminal keeps Tab and Escape for the shell; Ctrl+K and F6 are the app's.
  const termButton = await get(".titlebar__terminal", "the terminal button");
  termButton.focus();
  await keys("Return");
  (await get(".terminal-drawer__add:not([disabled])", "新建终端")).focus();
  await keys("Return");
  const term = await focus("the terminal", inside(".terminal-view"));
  await keys("Tab", "shift+Tab", "Escape");
  await focus("still the terminal", on(term));
  await keys("ctrl+k");
  await focus("the palette over the terminal", inside(".search-palette"));
  await keys("Escape");
  await focus("the terminal after the palette", on(term));
  if (document.querySelector(".terminal-view")?.dataset.tip !== "按 F6 离开终端") throw new Error("the terminal does not tell its way out");
  await keys("F6");
  await focus("what had the focus before the terminal", (a) => a && a !== document.body && !a.closest(".terminal-view"));
  await e2e.shot("terminal-left");

  // A recording started while a page is open in the browser panel: its pill is not under the native view.
  await e2e.click("button.titlebar__search", "the search button");
  await e2e.click('.palette [data-command="panel.preview.toggle"]', "the preview toggle");
  await e2e.click('.preview-tabs [data-tab="browser"]', "the browser tab");
  await e2e.waitForCall("BridgeService.BrowserHostState", (s) => s.running, "the browser host");
  await e2e.click('.browser-panel button[aria-label="新建标签页"]', "the new-tab button");
  await e2e.waitFor(() => document.querySelector(".browser-tab.active [aria-label^='关闭']"), "the new native tab", 30000);
  const address = await get(".browser-address input", "the address field");
  address.focus();
  address.value = window.KYN_E2E_PAGE;
  address.dispatchEvent(new Event("input", { bubbles: true }));
  address.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await e2e.waitFor(() => document.querySelector(".browser-tab.active .browser-tab__title")?.textContent === "E2E magenta", "the page in the browser", 30000);
  await e2e.click("button.composer__record", "the record button");
  (await get('.rec-source[data-source-id^="screen:"]', "a display")).click();
  await e2e.click("button.rec-start", "the start button");
  const recPill = await get('.rec-pill[data-phase="recording"]', "the recording pill");
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.left)} ${Math.round(r.top)} ${Math.round(r.width)} ${Math.round(r.height)}`;
  };
  e2e.log(`rec-pill ${box(recPill)}`);
  e2e.log(`browser-viewport ${box(document.querySelector(".browser-viewport"))}`);
  await e2e.shot("recording-over-browser");
  await e2e.click(".rec-pill__stop", "the pill's stop button");
  await get(".rec-saved", "the saved notice");

  // A path typed into the folder chooser is the folder picked, at the first Enter.
  const wsMenu = await get("button.ws-menu__trigger", "the workspace menu");
  wsMenu.focus();
  await keys("Return");
  (await get('[data-action="choose-folder"]', "选择工作区目录…")).focus();
  await keys("Return");
  e2e.log("answer chooser 选择工作区");
  await e2e.acknowledged("chooser");
  await e2e.waitFor(() => document.querySelector('.ws-group.active[data-workspace$="/typed"]'), "the typed folder as the workspace", 60000);
  await focus("the page after the chooser", (a) => a && a !== document.body);
  await e2e.shot("chooser-picked");

  // In English: a page named by the word comes before the chats that hold it.
  document.querySelector('.sidebar-panel [data-nav="settings"]').click();
  await e2e.click('.settings-nav [data-section="general"]', "the general section");
  (await get('[data-field="language"] select', "the language choice")).focus();
  await keys("Down");
  await e2e.waitFor(() => document.documentElement.lang === "en", "the page in English", 60000);
  await keys("ctrl+k");
  await focus("the palette's field", inside(".search-palette"));
  await type("Automation");
  const first = await e2e.waitFor(() => {
    const hits = [...document.querySelectorAll(".search-palette .search-hit")];
    // Hits of a shorter prefix (a search still on its way) hold other words.
    if (!hits.every((h) => h.textContent.toLowerCase().includes("automation"))) return null;
    return hits.some((h) => h.dataset.hitKind === "message" || h.dataset.hitKind === "session") ? hits[0] : null;
  }, "the chats holding the word");
  if (first.dataset.hitId !== "command:page-automations") throw new Error("the first hit is " + first.dataset.hitId + ": " + first.textContent);
  await e2e.shot("ranking");
  await keys("Escape");
  await gone(".search-palette");
});
