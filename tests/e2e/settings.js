// The settings page: turn the commit signature off in the Git section (saved at once),
// pick the dark theme and see the shell drawn in it, then open the feedback dialog and the network inspection window from the about
// section. A second launch (settings_kept.js) sees the switch still off.
e2e.run("settings", async () => {
  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="git"]', "the Git section");
  const marker = '[data-field="gitCommitMarker"] [role="switch"]';
  await e2e.waitFor(() => document.querySelector(marker)?.getAttribute("aria-checked") === "true", "the signature switch on");
  await e2e.click(marker, "the signature switch");
  await e2e.waitFor(() => document.querySelector('.settings-status[data-status="saved"]'), "the saved status");
  await e2e.waitFor(() => document.querySelector(marker)?.getAttribute("aria-checked") === "false", "the switch off");
  await e2e.shot("git");

  // The dark theme, picked here, reaches the shell: its text stays readable on its own background.
  await e2e.click('.settings-nav button[data-section="appearance"]', "the appearance section");
  const pickTheme = async (value) => {
    const select = await e2e.waitFor(() => document.querySelector('select[aria-label="主题"]'), "the theme select");
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  };
  await pickTheme("dark");
  await e2e.waitFor(() => document.documentElement.getAttribute("data-theme") === "dark", "the dark theme");
  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const luminance = (c) => {
    const [r, g, b] = rgb(c).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  // The colour behind an element: the first ancestor that paints one.
  const backdrop = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const c = getComputedStyle(e).backgroundColor;
      if (rgb(c).length === 3 || (rgb(c).length === 4 && rgb(c)[3] > 0.5)) return c;
    }
    return getComputedStyle(document.documentElement).backgroundColor;
  };
  const contrast = (el) => {
    const [a, b] = [luminance(getComputedStyle(el).color), luminance(backdrop(el))].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  };
  const shell = [
    [".titlebar__name", 4.5],
    [".titlebar__actions button", 4.5],
    [".sidebar-panel__pages button", 4.5],
    [".sidebar-panel__heading", 3],
  ];
  for (const [selector, least] of shell) {
    const el = await e2e.waitFor(() => document.querySelector(selector), selector);
    const ratio = contrast(el);
    if (!(ratio >= least)) throw new Error(`${selector} has a contrast of ${ratio.toFixed(2)} in the dark theme`);
  }
  await e2e.shot("dark");
  // The feedback dialog's chosen category, drawn with the theme's own soft brand colour.
  await e2e.click('.settings-nav button[data-section="about"]', "the about section");
  await e2e.click('[data-action="feedback"]', "the feedback button");
  const chosen = await e2e.waitFor(() => document.querySelector('.feedback-categories button[aria-checked="true"] strong'), "the chosen category");
  const chosenRatio = contrast(chosen);
  if (!(chosenRatio >= 4.5)) throw new Error(`the chosen feedback category has a contrast of ${chosenRatio.toFixed(2)} in the dark theme`);
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await e2e.waitFor(() => !document.querySelector(".feedback-categories"), "the feedback dialog closed");
  await e2e.click('.settings-nav button[data-section="appearance"]', "the appearance section");
  await pickTheme("system");
  await e2e.waitFor(() => document.documentElement.getAttribute("data-theme") === "light", "the light theme again");

  await e2e.click('.settings-nav button[data-section="about"]', "the about section");
  await e2e.waitFor(() => document.querySelector('[data-field="skillsDir"] code')?.textContent.trim(), "the storage folders");
  await e2e.click('[data-action="feedback"]', "the feedback button");
  await e2e.waitFor(() => [...document.querySelectorAll("button")].some((b) => b.textContent.includes("发送反馈")), "the feedback dialog");
  await e2e.shot("feedback");
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await e2e.waitFor(() => ![...document.querySelectorAll("button")].some((b) => b.textContent.includes("发送反馈")), "the dialog closed");
  await e2e.click('[data-action="network"]', "the network inspection button");
  // The test script takes the picture once the window shows its page, so the call has
  // answered by then.
  await e2e.shot("network");
  if (document.querySelector('[role="alert"]')?.textContent.trim()) throw new Error("opening the window failed");
});
