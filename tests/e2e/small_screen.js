// The app on a 1366×768 screen. Every page, settings section, menu and dialog is opened as a
// user opens it, in Chinese with the preview panel shut and in English with it open: nothing
// may reach past the window (what a scrolling box holds may, the user scrolls to it), and no
// panel may squeeze a field, a select's choice or a name to a sliver. The chat page's controls
// are told to the test script, which checks the desktop pet covers none of them; the script
// also opens the reasoning level's list with the pointer and the diagnostics window, and
// checks them against the screen.
const shown = (el) => {
  const r = el.getBoundingClientRect();
  if (r.width < 2 || r.height < 2) return null;
  const cs = getComputedStyle(el);
  return cs.visibility === "visible" && cs.display !== "none" ? r : null;
};
const describe = (el) => {
  const text = (el.getAttribute("aria-label") || el.textContent || "").trim().replace(/\s+/g, " ").slice(0, 30);
  return `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""}${text ? " " + JSON.stringify(text) : ""}`;
};
// A box that cuts what it holds and itself lies in the window: what it cuts off is
// scrolled to or hidden on purpose.
const cutInside = (el) => {
  for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const cs = getComputedStyle(a);
    if (cs.overflowX === "visible" && cs.overflowY === "visible" && cs.clipPath === "none") continue;
    const r = a.getBoundingClientRect();
    if (r.left >= -1 && r.top >= -1 && r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1) return true;
  }
  return false;
};
const measure = document.createElement("canvas").getContext("2d");
const textWidth = (text, cs) => {
  measure.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  return measure.measureText(text).width;
};

const check = (view, tell) => {
  const w = innerWidth;
  const h = innerHeight;
  for (const el of document.body.querySelectorAll("*")) {
    const r = shown(el);
    if (!r || (r.left >= -1 && r.top >= -1 && r.right <= w + 1 && r.bottom <= h + 1) || cutInside(el)) continue;
    tell(`${view}: ${describe(el)} reaches past the ${w}×${h} window (${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)})`);
  }
  // Fields and editors keep room for a few words.
  for (const el of document.querySelectorAll('textarea, input:not([type]), input[type="text"], input[type="search"], input[type="url"]')) {
    const r = shown(el);
    if (r && r.width < 120) tell(`${view}: ${describe(el)} is squeezed to ${Math.round(r.width)} px`);
  }
  // A select shows its whole choice.
  for (const el of document.querySelectorAll("select")) {
    const r = shown(el);
    const choice = el.selectedOptions[0]?.textContent.trim();
    if (!r || !choice) continue;
    const cs = getComputedStyle(el);
    // The arrow takes about a line's height of the box.
    const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - parseFloat(cs.fontSize);
    if (textWidth(choice, cs) > room + 1) tell(`${view}: the select ${describe(el)} cuts its choice ${JSON.stringify(choice)}`);
  }
  // A name cut to less than half of itself (one whose whole shows on hover, as a long path's
  // does, may be cut).
  for (const el of document.querySelectorAll("body *")) {
    if (!el.firstChild || el.children.length || !(el.scrollWidth > el.clientWidth + 1)) continue;
    const cs = getComputedStyle(el);
    if (cs.overflowX === "visible" || !shown(el) || el.closest(".skip-links")) continue;
    const text = el.textContent.trim();
    if (text && el.title !== text && el.clientWidth < textWidth(text, cs) / 2) tell(`${view}: ${describe(el)} shows ${el.clientWidth} px of its ${Math.round(textWidth(text, cs))}`);
  }
};

// The diagnostics window's page fits its window.
e2e.run(
  "small screen diagnostics",
  async () => {
    await e2e.waitFor(() => document.querySelector(".diag-window") && !document.querySelector('[aria-busy="true"]') && /\d/.test(document.body.innerText), "the diagnostics figures");
    await e2e.painted();
    const problems = [];
    check("diagnostics", (text) => problems.push(text));
    if (problems.length) throw new Error(problems.join("\n"));
    e2e.log("diagnostics drawn");
  },
  "diagnostics",
);

e2e.run("small screen", async () => {
  const nav = (page) => e2e.click(`.sidebar-panel [data-nav="${page}"]`, "the " + page + " entry");
  const settle = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const press = (key) => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  const problems = [];
  const tell = (text) => {
    if (!problems.includes(text)) problems.push(text);
  };

  // The views, each opened and closed as a user does.
  await nav("chat");
  await e2e.waitFor(() => e2e.viewed(), "the first chat");
  const views = [
    ...[
      ["chat", ".chat-page"],
      ["skills-apps", ".market-card[data-plugin]"],
      ["automations", ".stage-topbar h1"],
      ["team", ".team-page"],
      ["notifications", ".stage-topbar h1"],
    ].map(([page, ready]) => ({
      name: page,
      open: () => nav(page),
      ready: () => document.querySelector(`.sidebar-panel [data-nav="${page}"].active`) && document.querySelector(ready),
    })),
    ...[
      ["workspace-menu", ".ws-menu__trigger", ".ws-menu__panel"],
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
      name: "palette",
      open: () => e2e.click(".titlebar__search"),
      ready: () => document.querySelector(".palette__item"),
      close: () => press("Escape"),
    },
    {
      name: "template-editor",
      open: async () => {
        await nav("automations");
        await e2e.click('[data-action="create"]');
      },
      ready: () => document.querySelector('.auto-editor [name="schedule"]'),
      close: () => e2e.click(".auto-editor .dialog__actions button:not([data-action])"),
    },
    {
      name: "feedback",
      open: async () => {
        await nav("settings");
        await e2e.click('.settings-nav [data-section="about"]');
        await e2e.click('[data-action="feedback"]');
      },
      ready: () => document.querySelector("textarea.feedback-message"),
      close: () => press("Escape"),
    },
  ];
  await nav("settings");
  const sections = await e2e.waitFor(() => {
    const ids = [...document.querySelectorAll(".settings-nav [data-section]")].map((b) => b.dataset.section);
    return ids.length > 5 ? ids : null;
  }, "the settings sections");
  for (const id of sections)
    views.push({
      name: "settings-" + id,
      open: async () => {
        if (!document.querySelector(".settings-nav")) await nav("settings");
        await e2e.click(`.settings-nav [data-section="${id}"]`);
      },
      ready: () => document.querySelector(`.settings-page[data-section="${id}"] .settings-body > *:not(.settings-loading)`),
    });

  const walk = async (panel) => {
    for (const view of views) {
      const name = `${view.name}${panel ? "-with-preview" : ""}`;
      try {
        await view.open();
        await e2e.waitFor(view.ready, "the " + view.name + " view");
      } catch (err) {
        tell(`${name}: ${err.message}`);
        continue;
      }
      let last = "";
      await e2e.waitFor(() => {
        const now = document.body.innerText;
        const same = now === last && !document.querySelector('[aria-busy="true"]');
        last = now;
        return same;
      }, "the " + name + " view to settle");
      await settle();
      check(name, tell);
      await e2e.shot(name);
      if (view.close) await view.close();
    }
  };

  // The chat page's controls, for the pet's first place.
  await nav("chat");
  await settle();
  const controls = [...document.querySelectorAll('button, a[href], input, select, textarea, summary, [role="button"], [role="tab"]')]
    .map(shown)
    .filter(Boolean)
    .map((r) => [r.left, r.top, r.width, r.height].map(Math.round).join(","));
  e2e.log("controls " + controls.join(" "));
  // Where the pet service put the pet.
  const rt = await import("/wails/runtime.js");
  let state = null;
  const take = (s) => {
    if (s && (!state || s.revision >= state.revision)) state = s;
  };
  rt.Events.On("kyn:pet:state", (ev) => take(ev.data));
  take(await rt.Call.ByName("DesktopPetService.State"));
  const pet = await e2e.waitFor(
    () => state && state.mode === "desktop" && state.ready && state.presentation.visible && state.layout.bounds.Width === 88 && state.layout.bounds,
    "the pet on the desktop",
    60000,
  );
  e2e.log(`pet at ${pet.X} ${pet.Y} ${pet.Width} ${pet.Height}`);
  await e2e.acknowledged("pet-checked");

  // The reasoning level's list, opened with the pointer by the test script.
  await e2e.point("level", ".composer__level select");
  await e2e.acknowledged("level-checked");

  await walk(false);
  // English labels run longer: the walk with the panel open is made in English.
  await nav("settings");
  await e2e.click('.settings-nav [data-section="general"]');
  const language = await e2e.waitFor(() => document.querySelector('[data-field="language"] select'), "the language choice");
  language.value = "en";
  language.dispatchEvent(new Event("change", { bubbles: true }));
  await e2e.waitFor(() => document.documentElement.lang === "en", "the page in English");
  await nav("chat");
  await e2e.click(".titlebar__search");
  await e2e.click('.palette__item[data-command="panel.preview.toggle"]');
  await e2e.waitFor(() => document.querySelector(".preview-panel .preview-tabs"), "the preview panel");
  await walk(true);

  // The diagnostics window, checked against the screen by the test script.
  await nav("settings");
  await e2e.click('.settings-nav [data-section="about"]');
  await e2e.click('[data-action="network"]');
  e2e.log("diagnostics opened");
  await e2e.acknowledged("diagnostics-checked");

  if (problems.length) throw new Error(problems.length + " problems:\n" + problems.join("\n"));
});
