// The desktop pet: shown in its own transparent window, clicked, held and dragged by
// the harness with real pointer input; this page (the main window) reports the
// actions and the places the pet service publishes.
e2e.run("pet", async () => {
  const rt = await import("/wails/runtime.js");
  const actions = [];
  let pet = null;
  const take = (s) => {
    if (s && (!pet || s.revision >= pet.revision)) pet = s;
  };
  rt.Events.On("kyn:pet:action", (ev) => {
    actions.push(ev.data);
    e2e.log("action " + ev.data);
  });
  rt.Events.On("kyn:pet:state", (ev) => take(ev.data));
  take(await rt.Call.ByName("DesktopPetService.State"));
  const place = () => pet.layout.bounds;
  // The test script says when its drag is over (the pointer let go); the service then
  // puts the pet where the drop ends.
  const settled = async (drag, moved, what) => {
    await e2e.acknowledged(drag);
    await e2e.waitFor(moved, what, 30000);
  };
  await e2e.waitFor(() => pet && pet.mode === "desktop" && pet.ready && pet.presentation.visible && place().Width === 88, "the pet on the desktop", 60000);
  e2e.log(`pet at ${place().X} ${place().Y}`);

  // The script clicks once the cat is drawn: the limit counts from its click.
  await e2e.acknowledged("clicked");
  await e2e.waitFor(() => actions.includes("toggle"), "the click's toggle");
  await e2e.waitFor(() => pet.presentation.expanded, "the panel opened by the click");
  e2e.log("expanded");
  await e2e.shot("pet-panel");

  await e2e.acknowledged("held");
  await e2e.waitFor(() => actions.includes("pet"), "the hold's pet");
  if (actions.filter((a) => a === "toggle").length !== 1) throw new Error("the hold also toggled: " + actions.join(","));
  await e2e.waitFor(() => !pet.presentation.expanded, "petting folds the panel");
  e2e.log("petted");

  // The petting bubble lets clicks through to the window below it. It shows for a
  // moment only: a click that came after it was gone proves nothing, so the harness
  // pets again and clicks once more.
  for (let n = 1; ; n++) {
    await e2e.waitFor(() => pet.presentation.bubble, "the petting bubble");
    let through = null;
    const onDown = (ev) => {
      through = { at: `${ev.screenX} ${ev.screenY}`, shown: !!pet.presentation.bubble };
    };
    document.addEventListener("mousedown", onDown, true);
    const d = pet.layout.details;
    e2e.log(`bubble ${n} at ${d.X} ${d.Y} ${d.Width} ${d.Height}`);
    await e2e.waitFor(() => through, "the click through the bubble", 10000);
    document.removeEventListener("mousedown", onDown, true);
    if (through.shown) {
      e2e.log(`clicked through at ${through.at}`);
      break;
    }
    if (n === 3) throw new Error("the bubble was gone before each click");
    e2e.log(`bubble gone ${n}`);
    await e2e.waitFor(() => !pet.presentation.bubble, "the bubble gone");
  }

  // The script drags the pet by its centre to (600, 420); on a busy machine its steps can
  // be further apart than the settle time, so wait for the place the drag ends at.
  await settled("dragged-in", () => place().X === 600 - 44 && place().Y === 420 - 44, "the pet moved by the drag");
  e2e.log(`moved to ${place().X} ${place().Y}`);
  await e2e.shot("pet-over-window");

  // Then past the screen's bottom-right corner: pulled back inside its margin.
  await settled("dragged-out", () => place().X === screen.width - 92 && place().Y === screen.height - 92, "the pet dragged to the corner");
  e2e.log(`dropped at ${place().X} ${place().Y}`);
  if (actions.some((a) => a !== "toggle" && a !== "pet")) throw new Error("unexpected actions: " + actions.join(","));

  // Another appearance, chosen in the settings, reaches the desktop pet.
  await e2e.click(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  await e2e.click('.settings-nav button[data-section="companion"]', "the companion section");
  await e2e.click('[data-skin="kyn.panda"] .pet-settings__pick', "the panda");
  await e2e.waitFor(() => pet.presentation.skin && pet.presentation.skin.id === "kyn.panda", "the panda on the desktop");
  e2e.log(`panda at ${place().X} ${place().Y}`);
  await e2e.shot("pet-panda");
});
