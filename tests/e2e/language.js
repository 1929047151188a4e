// The interface in both languages. Every page, settings section and panel is walked in
// Chinese, in English and in Chinese again: no interface text of the other language and
// no raw runtime error may show, and back in Chinese every label is what it was. A
// message that reads like an interface text stays as typed in the session list. A team
// has run a step, so its events are on the team page; the browser's tabs are empty pages.
// The chats hold a declined and a stopped reply and an empty new chat, the automations a
// template of the user's; in English a file is found by its content, a change is
// committed, a feedback report fails to send and the diagnostics window is opened (this
// script checks that window's page too). In the English walk every view is also measured
// for contrast in each built-in theme and bundled skin. The walk is made in parts, each a
// test of its own (languagePart, set by the test script), so that they run side by side.
const DEMO_TEXTS = ["演示：回显前需要你的确认"];
const typeInto = (el, value) => {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
};

// The settings save a choice a while after it was made on a busy machine, and then say so
// for a few seconds: the walks start once that notice went, so that no view shows it (a
// whole walk came to the settings long after).
const settingsSaved = async (what) => {
  await e2e.waitFor(() => document.querySelector('.settings-status[data-status="saved"]'), what + " saved");
  await e2e.waitFor(() => !document.querySelector(".settings-status"), "the notice of " + what + " saved to go");
};

// WCAG AA contrast of what a page shows, in each built-in theme and bundled skin: every
// visible text (4.5:1, large text 3:1), the text and the border (3:1) of every text field and
// select, disabled controls left out. Colours are laid over the backgrounds behind them; a
// skin's wallpaper images are not colours and are left out.
const contrast = (() => {
  const channels = (c) => {
    const m = /rgba?\(([^)]*)\)/.exec(c || "");
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(parseFloat);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const hex = (c) => "#" + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
  const FIELDS = 'input:not([type="checkbox"]):not([type="radio"]):not([type="range"]):not([type="hidden"]):not([type="file"]), select, textarea';

  // The themes and skins: the skins' rules as the app writes them, read once from the
  // appearance section by picking each skin there.
  let combos = null;
  let rules = "";
  const learnSkins = async (nav) => {
    await nav("settings");
    await e2e.click('.settings-nav [data-section="appearance"]');
    const ids = await e2e.waitFor(() => {
      const found = [...document.querySelectorAll(".skin-card[data-skin-id]")].map((c) => c.dataset.skinId).filter(Boolean);
      return found.length ? found : null;
    }, "the bundled skins");
    for (const id of ids) {
      await e2e.click(`.skin-card[data-skin-id="${id}"] .skin-card__choose`);
      await e2e.waitFor(() => document.documentElement.getAttribute("data-theme-skin") === id && document.getElementById("kyn-theme-skin"), "the skin " + id);
      rules += document.getElementById("kyn-theme-skin").textContent + "\n";
    }
    await e2e.click('.skin-card[data-skin-id=""] .skin-card__choose');
    await e2e.waitFor(() => !document.documentElement.hasAttribute("data-theme-skin"), "no skin");
    await settingsSaved("the skins");
    combos = [["light", ""], ["dark", ""], ...ids.flatMap((id) => [["light", id], ["dark", id]])];
  };

  // Each fault once: its key (theme, skin and text or field) and what was measured.
  const check = () => {
    const html = document.documentElement;
    const was = [html.getAttribute("data-theme"), html.getAttribute("data-theme-skin")];
    const style = document.createElement("style");
    style.textContent = rules + "*, *::before, *::after { transition: none !important; animation: none !important; }";
    document.head.append(style);
    const found = new Map();
    try {
      for (const [theme, skin] of combos) {
        html.setAttribute("data-theme", theme);
        if (skin) html.setAttribute("data-theme-skin", skin);
        else html.removeAttribute("data-theme-skin");
        const backdrops = new Map();
        const behind = (el) => {
          if (!el) return [255, 255, 255, 1];
          if (backdrops.has(el)) return backdrops.get(el);
          const own = channels(getComputedStyle(el).backgroundColor);
          const colour = own && own[3] >= 1 ? own : own && own[3] > 0 ? over(own, behind(el.parentElement)) : behind(el.parentElement);
          backdrops.set(el, colour);
          return colour;
        };
        const fading = (el) => {
          let o = 1;
          for (let e = el; e; e = e.parentElement) o *= parseFloat(getComputedStyle(e).opacity);
          return o;
        };
        const tell = (el, what, got, least, fg, bg) => {
          const key = `${theme}${skin ? " " + skin : ""}: ${what}`;
          if (!found.has(key)) found.set(key, `${key} ${got.toFixed(2)} < ${least} (${hex(fg)} on ${hex(bg)}, ${el.tagName.toLowerCase()}.${[...el.classList].join(".")})`);
        };
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.data.trim();
          const el = node.parentElement;
          if (!text || !el || el.closest("script, style, template, :disabled, [aria-disabled='true']")) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          const box = range.getBoundingClientRect();
          if (box.width < 2 || box.height < 2) continue;
          const cs = getComputedStyle(el);
          if (cs.visibility !== "visible") continue;
          const fg = channels(cs.color);
          if (!fg) continue;
          const alpha = fg[3] * fading(el);
          if (alpha <= 0.01) continue;
          const bg = behind(el);
          const shown = over([fg[0], fg[1], fg[2], alpha], bg);
          const size = parseFloat(cs.fontSize);
          const least = size >= 24 || (size >= 18.66 && parseInt(cs.fontWeight, 10) >= 700) ? 3 : 4.5;
          const got = ratio(shown, bg);
          if (got < least - 0.005) tell(el, JSON.stringify(text.slice(0, 40)), got, least, shown, bg);
        }
        for (const el of document.querySelectorAll(FIELDS)) {
          if (el.disabled || !el.getClientRects().length) continue;
          const cs = getComputedStyle(el);
          if (cs.visibility !== "visible" || !(parseFloat(cs.borderTopWidth) > 0)) continue;
          const outside = behind(el.parentElement);
          const border = channels(cs.borderTopColor);
          if (!border) continue;
          const edge = over([border[0], border[1], border[2], border[3] * fading(el)], outside);
          const name = el.getAttribute("aria-label") || el.name || el.tagName.toLowerCase();
          const got = Math.max(ratio(edge, outside), ratio(behind(el), outside));
          if (got < 2.995) tell(el, "the border of " + name, got, 3, edge, outside);
          // What the field holds, or the select's choice, on the field's own background.
          const ink = channels(cs.color);
          if (ink && (el.tagName === "SELECT" || el.value)) {
            const own = behind(el);
            const text = over([ink[0], ink[1], ink[2], ink[3] * fading(el)], own);
            const read = ratio(text, own);
            if (read < 4.495) tell(el, "the text of " + name, read, 4.5, text, own);
          }
        }
      }
    } finally {
      style.remove();
      html.setAttribute("data-theme", was[0]);
      if (was[1]) html.setAttribute("data-theme-skin", was[1]);
      else html.removeAttribute("data-theme-skin");
    }
    return [...found];
  };
  return { learnSkins, check };
})();

e2e.run(
  "language diagnostics",
  async () => {
    const translator = await e2e.waitFor(() => window.kynPageTranslator, "the diagnostics page's translator");
    // The window is opened from the English walk: its page reads the language once.
    await e2e.waitFor(() => document.documentElement.lang === "en", "the diagnostics page in English");
    await e2e.waitFor(() => document.querySelector(".diag-window") && !document.querySelector('[aria-busy="true"]') && /\d/.test(document.body.innerText), "the diagnostics figures");
    await e2e.painted();
    const foreign = translator.foreignTexts();
    if (foreign.length) throw new Error("Chinese on the English diagnostics page: " + JSON.stringify(foreign));
    // Closed once its result is told, so that it covers nothing the walk pictures.
    const rt = await import("/wails/runtime.js");
    setTimeout(() => rt.Window.Close(), 0);
  },
  "diagnostics",
);

e2e.run("language", async () => {
  const translator = await e2e.waitFor(() => window.kynPageTranslator, "the page translator");
  const nav = (page) => e2e.click(`.sidebar-panel [data-nav="${page}"]`, "the " + page + " entry");
  const settle = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const press = (key) => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  const problems = [];

  // A conversation whose last message reads like an interface text.
  await nav("chat");
  await e2e.send("Request failed");
  await e2e.reply("Request failed");
  const preview = () => document.querySelector(".session.active .session__preview")?.textContent.trim();
  await e2e.waitFor(() => preview() === "Request failed", "the session list's preview of the message");
  const firstChat = e2e.viewed();

  // Replies the user ended: one declined, one stopped, each in a chat of its own.
  const newChat = async () => {
    const was = e2e.viewed();
    await e2e.click(".session-panel__workspace .session-panel__new", "the new chat button");
    return e2e.waitFor(() => e2e.viewed() !== was && e2e.viewed(), "the new chat");
  };
  const declinedChat = await newChat();
  await e2e.send("please approve the language check");
  await e2e.click('section.prompt-card button[data-decision="decline"]', "the decline button");
  await e2e.waitFor(() => e2e.summary(e2e.lastReply()).startsWith("已拒绝 | "), "the declined reply's summary");
  const stoppedChat = await newChat();
  await e2e.send("[hold] a reply the language check stops");
  // Stopped once it streams, as a user stops what they see: a stop before the first word leaves no steps.
  await e2e.waitFor(() => {
    const r = e2e.lastReply();
    return r && (r.textContent || "").includes("[hold] a") && r.dataset.state !== "failed";
  }, "the reply to stop to start");
  await e2e.click("button.composer__stop", "the stop button");
  await e2e.waitFor(() => / \| /.test(e2e.summary(e2e.lastReply())) && !document.querySelector("button.composer__stop"), "the stopped reply's summary");
  const openChat = (id) => async () => {
    await nav("chat");
    await e2e.click(`.session[data-session-id="${id}"] .session__open`, "the chat " + id);
  };
  const chatShown = (id) => () => e2e.viewed() === id && e2e.lastReply();

  // A template of the user's, switched on, so its next run is shown.
  await nav("automations");
  await e2e.click('[data-action="create"]');
  const editorField = (name) => document.querySelector(`.auto-editor [name="${name}"]`);
  await e2e.waitFor(() => editorField("title"), "the template editor");
  typeInto(editorField("title"), "语言巡检");
  typeInto(editorField("prompt"), "check the language");
  typeInto(editorField("schedule"), "0 9 * * *");
  await e2e.waitFor(() => document.querySelector('[data-testid="cron-check"]')?.textContent.startsWith("✓"), "the schedule accepted");
  await e2e.click('.auto-editor [data-action="save"]');
  await e2e.waitFor(() => !document.querySelector(".auto-editor") && document.querySelector(".auto-next"), "the saved template's next run");

  // The pages and panels, each opened as a user opens it and closed again.
  const views = [
    ...[
      ["chat", ".chat-page"],
      // The market lists its plugins after the page opened.
      ["skills-apps", ".market-card[data-plugin]"],
      ["automations", ".stage-topbar h1"],
      // The team run before the walk is listed once kyn-team answered.
      ["team", ".team-detail[data-team-id]"],
      ["notifications", ".stage-topbar h1"],
    ].map(([page, shown]) => ({
      name: page,
      open: () => nav(page),
      ready: () => document.querySelector(`.sidebar-panel [data-nav="${page}"].active`) && document.querySelector(shown),
    })),
    ...[
      ["chat-declined", declinedChat],
      ["chat-stopped", stoppedChat],
    ].map(([name, id]) => ({ name, open: openChat(id), ready: chatShown(id) })),
    // A new chat with nothing in it; it is given up once another is chosen.
    {
      name: "chat-new",
      open: async () => {
        await nav("chat");
        await newChat();
      },
      ready: () => document.querySelector(".session.active .session__preview"),
    },
    {
      name: "rename-new",
      open: () => e2e.click('.session.active [data-action="rename"]'),
      ready: () => document.querySelector(".session__rename"),
      // The box holds the title as the page shows it, ready to be typed over.
      check: (language) => {
        const want = language === "en" ? "New chat" : "新对话";
        const value = document.querySelector(".session__rename").value;
        return value === want ? "" : `the rename box holds ${JSON.stringify(value)}, not ${want}`;
      },
      close: () => press("Escape"),
    },
    // Back to the first chat: the views below look at its steps.
    { name: "chat-first", open: openChat(firstChat), ready: chatShown(firstChat) },
    {
      name: "template-editor",
      open: async () => {
        await nav("automations");
        await e2e.click('[data-action="create"]');
        const field = await e2e.waitFor(() => editorField("schedule"), "the template editor");
        typeInto(field, "30 8 * * 1-5");
      },
      ready: () => document.querySelector('[data-testid="cron-check"]')?.textContent.startsWith("✓"),
      close: () => e2e.click(".auto-editor .dialog__actions button:not([data-action])"),
    },
    {
      name: "file-search",
      open: async () => {
        await nav("chat");
        await e2e.click(".titlebar__search");
        const input = await e2e.waitFor(() => document.querySelector(".search-palette input"), "the palette's field");
        // The workspace's notes hold this word; no file is named by it.
        typeInto(input, "second");
      },
      ready: () => document.querySelector('.search-hit[data-hit-kind="file"] .search-hit__detail'),
      close: () => press("Escape"),
    },
    {
      name: "archived",
      open: async () => {
        await e2e.click(".titlebar__search");
        await e2e.click('.palette__item[data-command="page.open.archived"]');
      },
      ready: () => document.querySelector('[data-page="archived"]'),
    },
    // The chat page's menus.
    ...[
      ["workspace-menu", ".ws-menu__trigger", ".ws-menu__panel"],
      ["git-card", ".git-badge__chip", ".git-card"],
      ["git-menu", ".git-menu__chip", ".git-menu__panel"],
      ["model-menu", ".model-chip__button", ".model-chip__menu"],
    ].map(([name, toggle, panel]) => ({
      name,
      open: async () => {
        await nav("chat");
        await e2e.click(toggle);
      },
      ready: () => document.querySelector(panel),
      close: () => e2e.click(toggle),
    })),
    {
      name: "steps",
      open: async () => {
        await nav("chat");
        await e2e.click(".timeline > summary");
      },
      ready: () => document.querySelector(".timeline[open]"),
      close: () => e2e.click(".timeline[open] > summary"),
    },
    {
      name: "goal-form",
      open: async () => {
        await nav("chat");
        await e2e.click('[data-action="goal-add"]');
      },
      ready: () => document.querySelector('.goal-strip input[name="objective"]'),
      close: () => e2e.click('[data-action="goal-cancel"]'),
    },
    {
      name: "recording",
      open: async () => {
        await nav("chat");
        await e2e.click("button.composer__record");
      },
      ready: () => document.querySelector(".rec-panel .rec-source"),
      close: () => e2e.click(".rec-panel__head .rec-icon"),
    },
    {
      name: "preview",
      open: async () => {
        await nav("chat");
        await e2e.click(".titlebar__search");
        await e2e.click('.palette__item[data-command="panel.preview.toggle"]');
      },
      // The file tree shows its files, or says why there are none, once it has read them.
      ready: () => {
        const tree = document.querySelector(".preview-tabs") && document.querySelector(".file-tree");
        return tree && tree.querySelector('[role="treeitem"], .file-tree__state:not([aria-busy="true"])');
      },
    },
    {
      name: "browser",
      open: () => e2e.click('.preview-tabs [data-tab="browser"]'),
      // Nothing is opened in the browser here: with no tab yet the strip shows the new tab it
      // would open (the engine starts only then), which the interface names in its own words.
      ready: () => document.querySelector('.browser-panel [role="tab"]'),
      check: (language) => {
        const want = language === "en" ? "New tab" : "新标签页";
        const shown = [...document.querySelectorAll('.browser-panel [role="tab"]')].map((t) =>
          (t.querySelector(".browser-tab__title") || t).textContent.trim(),
        );
        return shown.every((t) => t === want) ? "" : `the empty tabs read ${JSON.stringify(shown)}, not ${want}`;
      },
      close: async () => {
        await e2e.click(".titlebar__search");
        await e2e.click('.palette__item[data-command="panel.preview.toggle"]');
      },
    },
    {
      name: "palette",
      open: () => e2e.click(".titlebar__search"),
      ready: () => document.querySelector(".search-palette .palette__item"),
      close: () => press("Escape"),
    },
    {
      name: "terminal",
      open: () => e2e.click(".titlebar__terminal"),
      ready: () => document.querySelector(".terminal-drawer--open"),
      close: () => e2e.click(".titlebar__terminal"),
    },
    {
      name: "layout-menu",
      open: () => e2e.click('[data-action="layout-menu"]'),
      ready: () => document.querySelector(".layout-menu"),
      close: () => e2e.click('[data-action="layout-menu"]'),
    },
    {
      name: "account-menu",
      open: () => e2e.click('[data-action="account-menu"]'),
      ready: () => document.querySelector(".account-menu__panel"),
      close: () => e2e.click('[data-action="account-menu"]'),
    },
    // What changes the user's data or the world is done once, in English.
    {
      name: "git-commit",
      only: "en",
      open: async () => {
        await nav("chat");
        await e2e.click(".git-menu__chip");
        await e2e.click('.git-menu__panel [data-action="stage"]');
        await e2e.waitFor(() => document.querySelector(".git-menu__panel .git-notice"), "the changes staged");
        await e2e.click('.git-menu__panel [data-action="suggest"]');
        const draft = await e2e.waitFor(() => document.querySelector(".git-draft textarea"), "the commit message box");
        typeInto(draft, "language check");
        await e2e.click('.git-draft [data-action="commit"]');
      },
      ready: () => document.querySelector(".git-menu__panel .git-notice"),
      // The workspace is changed again (by the test script), as it was for the other views.
      close: async () => {
        await e2e.click(".git-menu__chip");
        e2e.log("change the workspace");
        await e2e.waitFor(() => document.querySelector(".git-badge__chip"), "the workspace's change seen");
      },
    },
    {
      name: "feedback-failed",
      only: "en",
      open: async () => {
        await nav("settings");
        await e2e.click('.settings-nav [data-section="about"]');
        await e2e.click('[data-action="feedback"]');
        typeInto(await e2e.waitFor(() => document.querySelector("textarea.feedback-message"), "the feedback box"), "language check");
        await e2e.click('[data-action="send"]');
      },
      // Nothing answers at the test's service address.
      ready: () => document.querySelector(".feedback-error"),
      close: () => press("Escape"),
    },
    {
      name: "diagnostics",
      only: "en",
      open: async () => {
        await nav("settings");
        await e2e.click('.settings-nav [data-section="about"]');
        await e2e.click('[data-action="network"]');
      },
      // The window checks its own page (see the top of this script).
      ready: () => !document.querySelector('[role="alert"]'),
    },
  ];
  await nav("settings");
  const sections = await e2e.waitFor(() => {
    const ids = [...document.querySelectorAll(".settings-nav [data-section]")].map((b) => b.dataset.section);
    return ids.length > 5 ? ids : null;
  }, "the settings sections");
  for (const id of sections) {
    views.push({
      name: "settings-" + id,
      open: async () => {
        if (!document.querySelector(".settings-nav")) await nav("settings");
        await e2e.click(`.settings-nav [data-section="${id}"]`);
      },
      ready: () => document.querySelector(`.settings-page[data-section="${id}"] .settings-body > *:not(.settings-loading)`),
    });
  }

  // Each part walks its own views: the settings sections with the windows opened from them,
  // the commit (which waits on the workspace's change being seen), the pages and panels. The
  // tasks come after the pages, as in a whole walk: the demo kyn-core's indexing task ends
  // once the app has asked for the tasks a few times, which opening the chats brings about.
  const part = (name) =>
    name === "git-commit" ? "commit"
    : name !== "settings-tasks" && (name.startsWith("settings-") || name === "feedback-failed" || name === "diagnostics") ? "settings"
    : "pages";
  if (!views.some((view) => part(view.name) === languagePart)) throw new Error("no views in the part " + languagePart);

  // Texts that change on their own (times, counts, meters) are left out of the comparison.
  const labels = () =>
    translator
      .interfaceTexts()
      .filter((t) => !/\d/.test(t))
      .sort();

  const walk = async (language, shots) => {
    const seen = {};
    for (const view of views) {
      if ((view.only && view.only !== language) || part(view.name) !== languagePart) continue;
      try {
        await view.open();
        await e2e.waitFor(view.ready, "the " + view.name + " view");
      } catch (err) {
        problems.push(`${language} ${view.name}: ${err.message}`);
        continue;
      }
      // Views fill in as their data arrives: the page is looked at once nothing says it is
      // loading and it stopped changing.
      let last = "";
      await e2e.waitFor(() => {
        const now = document.body.innerText;
        const same = now === last && !document.querySelector('[aria-busy="true"]');
        last = now;
        return same;
      }, "the " + view.name + " view to settle");
      await settle();
      if (document.documentElement.lang !== (language === "en" ? "en" : "zh-CN")) problems.push(`${language} ${view.name}: <html lang="${document.documentElement.lang}">`);
      // Each text is told once, with the first view it was seen on. The demo kyn-core's own
      // words are its data, in whatever language it wrote them.
      for (const text of translator.foreignTexts().filter((t) => !DEMO_TEXTS.includes(t))) {
        const problem = `${language}: ${JSON.stringify(text)}`;
        if (!problems.some((p) => p.startsWith(problem + " "))) problems.push(`${problem} (${view.name})`);
      }
      if (/jsonrpc error/i.test(document.body.innerText)) problems.push(`${language} ${view.name}: raw runtime error on the page`);
      // A count of one in the plural ("cost unknown for 1 rounds") reads wrong.
      const plural = language === "en" && document.body.innerText.match(/(?<![\d.,])\b1 [a-z]+[^su\s]s\b/);
      if (plural) problems.push(`en ${view.name}: ${JSON.stringify(plural[0])}`);
      const wrong = view.check?.(language);
      if (wrong) problems.push(`${language} ${view.name}: ${wrong}`);
      if (language === "en")
        for (const [key, measured] of contrast.check())
          if (!problems.some((p) => p.startsWith("contrast " + key + " "))) problems.push(`contrast ${measured} (${view.name})`);
      if (shots) await e2e.shot(`${shots}-${view.name}`);
      seen[view.name] = labels();
      if (view.close) await view.close();
    }
    return seen;
  };

  const chooseLanguage = async (value) => {
    await nav("settings");
    await e2e.click('.settings-nav [data-section="general"]');
    const select = await e2e.waitFor(() => document.querySelector('[data-field="language"] select'), "the language choice");
    // The choice is made with the keyboard, as a user would: the options read 自动检测,
    // 中文, English.
    select.focus();
    e2e.log("press " + (value === "en" ? "Down" : "Up"));
    await e2e.waitFor(() => document.documentElement.lang === (value === "en" ? "en" : "zh-CN") && document.querySelector('[data-nav="settings"]')?.textContent.trim() === (value === "en" ? "Settings" : "设置"), "the page in " + value);
    await settingsSaved("the language");
  };

  // A schedule the parser rejects is explained in the page's language.
  const cronProblem = async (want) => {
    await nav("automations");
    await e2e.click('[data-action="create"]');
    const field = await e2e.waitFor(() => document.querySelector('.auto-editor [name="schedule"]'), "the template editor");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "61 * * * *");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const check = () => document.querySelector('[data-testid="cron-check"]')?.textContent.trim();
    try {
      await e2e.waitFor(() => check() === want, "the schedule check " + JSON.stringify(want));
    } catch (err) {
      problems.push(`the schedule check shows ${JSON.stringify(check())}, not ${JSON.stringify(want)}`);
    }
    await e2e.click(".auto-editor .dialog__actions button:not([data-action])");
  };

  // A team that ran a step, so that the team page lists what happened in it.
  await nav("team");
  const team = await e2e.waitFor(() => document.querySelector('[data-page="team"].team-page'), "the team page");
  const task = team.querySelector("textarea");
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(task, "语言检查团队任务");
  task.dispatchEvent(new Event("input", { bubbles: true }));
  const enabled = (selector) => () => {
    const b = team.querySelector(selector);
    return b && !b.disabled ? b : null;
  };
  (await e2e.waitFor(enabled("form.team-new button[type=submit]"), "an enabled create button", 60000)).click();
  await e2e.waitFor(() => team.querySelector(".team-detail[data-team-id]"), "the new team", 60000);
  (await e2e.waitFor(enabled('[data-action="step"]'), "an enabled step button", 60000)).click();
  await e2e.waitFor(() => team.querySelector(".team-roles li.done") && team.querySelectorAll(".team-events__type").length > 3, "the step's events", 120000);

  await contrast.learnSkins(nav);
  // Each walk starts in the first chat, its messages shown: the chat view is looked at as
  // it opens, and until the selection's state arrives (a whole load, long on a busy
  // machine) the page shows the chat empty.
  await openChat(firstChat)();
  await e2e.waitFor(chatShown(firstChat), "the first chat's messages");
  await cronProblem("范围终点 61 大于最大值 59：61");
  const before = await walk("zh", "zh");
  await chooseLanguage("en");
  await cronProblem("Range end 61 is above the maximum 59: 61");
  await walk("en", "en");
  await chooseLanguage("zh");
  const after = await walk("zh", "");
  for (const view of views) {
    // A view that did not open in a walk is told as such already.
    if (!before[view.name] || !after[view.name]) continue;
    const was = before[view.name].join("\n");
    const now = after[view.name].join("\n");
    if (was !== now) {
      const gone = before[view.name].filter((t) => !after[view.name].includes(t));
      const came = after[view.name].filter((t) => !before[view.name].includes(t));
      problems.push(`zh again ${view.name}: labels changed, ${JSON.stringify(gone)} became ${JSON.stringify(came)}`);
    }
  }
  // The palette's session management entry shows the chat list with a chat in it focused.
  await nav("settings");
  await e2e.click(".titlebar__search");
  await e2e.click('.palette__item[data-command="page.open.sessions"]');
  await e2e.waitFor(() => document.querySelector(".chat-page") && document.activeElement?.closest(".session"), "the chat list from the palette");
  if (preview() !== "Request failed") problems.push("the session list shows " + JSON.stringify(preview()) + " for the message Request failed");
  if (problems.length) throw new Error(problems.length + " problems:\n" + problems.join("\n"));
});
