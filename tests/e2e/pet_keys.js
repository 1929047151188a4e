// The desktop pet moved by keyboard: its own window never takes the keys, so the settings'
// companion section offers the move. The test script presses the keys for real; this page
// asks for them, checks where the pet went and that the focus stayed on the move button,
// in Chinese and then in English.
e2e.run("pet keys", async () => {
  const rt = await import("/wails/runtime.js");
  let pet = null;
  const take = (s) => {
    if (s && (!pet || s.revision >= pet.revision)) pet = s;
  };
  rt.Events.On("kyn:pet:state", (ev) => take(ev.data));
  take(await rt.Call.ByName("DesktopPetService.State"));
  const place = () => pet.layout.bounds;
  let requests = 0;
  const keys = async (...names) => {
    const n = ++requests;
    e2e.log(`keys ${n} ${names.join(" ")}`);
    await e2e.acknowledged(`keys-${n}`);
    await e2e.painted();
  };
  const button = () => document.querySelector('.pet-settings__move [data-action="move"]');
  const hint = () => document.getElementById("pet-move-hint")?.textContent.trim() ?? "";
  // The focus is on the move button, and the main window has the keyboard (not the pet's).
  const focused = async (what) => {
    await e2e.waitFor(() => document.hasFocus() && document.activeElement === button(), `the focus on the move button ${what}`, 15000);
  };
  const at = (x, y, what) => e2e.waitFor(() => place().X === x && place().Y === y, `${what} at ${x},${y} (the pet is at ${place().X},${place().Y})`);

  await e2e.waitFor(() => pet && pet.mode === "desktop" && pet.ready && pet.presentation.visible && place().Width === 88, "the pet on the desktop", 60000);
  const start = { ...place() };
  e2e.log(`pet at ${start.X} ${start.Y}`);

  const companion = async () => {
    await e2e.click('.sidebar-panel [data-nav="settings"]', "the settings button");
    await e2e.click('.settings-nav button[data-section="companion"]', "the companion section");
    (await e2e.waitFor(() => button() && !button().disabled && button(), "the move button")).focus();
  };
  await companion();
  await keys("Return");
  await e2e.waitFor(() => button().getAttribute("aria-pressed") === "true", "the move begun");
  await focused("once the move began");
  await e2e.waitFor(() => hint().includes("Esc 放回原处"), "the hint while moving");
  await keys("Left", "Left", "shift+Up");
  await at(start.X - 32, start.Y - 64, "two steps left and a long one up");
  await focused("while moving");
  await e2e.shot("pet-keys-moving");
  await keys("Return");
  await e2e.waitFor(() => button().getAttribute("aria-pressed") === "false", "the move ended by Enter");
  await focused("after Enter");
  const kept = { ...place() };
  e2e.log(`kept at ${kept.X} ${kept.Y}`);

  // Escape puts it back where that move began.
  await keys("Return", "Up", "Up", "Up");
  await at(kept.X, kept.Y - 48, "three steps up");
  await keys("Escape");
  await at(kept.X, kept.Y, "put back by Escape");
  await focused("after Escape");
  if (!document.querySelector(".settings-nav")) throw new Error("Escape left the settings");
  e2e.log(`put back at ${place().X} ${place().Y}`);

  // Far past the screen's left edge: it stops inside the margin.
  await keys("Return", ...Array(30).fill("shift+Left"), "Return");
  await at(4, kept.Y, "stopped at the left margin");
  await focused("after the long move");
  await e2e.shot("pet-keys-left-edge");
  e2e.log(`left edge at ${place().X} ${place().Y}`);

  // In English: the same move, its texts translated.
  await e2e.click('.settings-nav [data-section="general"]', "the general section");
  (await e2e.waitFor(() => document.querySelector('[data-field="language"] select'), "the language choice")).focus();
  await keys("Down");
  await e2e.waitFor(() => document.documentElement.lang === "en", "the page in English", 60000);
  await e2e.click('.settings-nav button[data-section="companion"]', "the companion section");
  (await e2e.waitFor(() => button() && !button().disabled && button(), "the move button")).focus();
  // The section drawn anew is translated as it comes.
  await e2e.waitFor(() => button().textContent.trim() === "Move companion", "the move button in English");
  await keys("Return", "Right", "Right");
  await at(4 + 32, kept.Y, "two steps right");
  await e2e.waitFor(() => hint().startsWith("Arrow keys move it"), "the English hint while moving");
  await focused("while moving in English");
  await e2e.shot("pet-keys-english");
  await keys("Return");
  await focused("after Enter in English");
  e2e.log(`english at ${place().X} ${place().Y}`);
});
