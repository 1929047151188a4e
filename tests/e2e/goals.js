// Goals: set one from the chat page's strip, pause, resume and clear it; then a
// change in the workspace's state folder reaches the page as a shell update.
e2e.run("goals", async () => {
  const rt = await import("/wails/runtime.js");
  let updates = 0;
  rt.Events.On("kyn:bridge:shell-updated", () => updates++);

  await e2e.waitFor(() => document.querySelector(".chat-page"), "the chat page");
  await e2e.click('[data-action="goal-add"]', "the set-goal button");
  const field = (name) => document.querySelector(`.goal-strip input[name="${name}"]`);
  await e2e.waitFor(() => field("objective"), "the goal form");
  const type = (name, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field(name), value);
    field(name).dispatchEvent(new Event("input", { bubbles: true }));
  };
  type("objective", "端到端目标：整理发布说明");
  type("budget", "20000");
  await e2e.click('[data-action="goal-save"]');
  const status = () => document.querySelector(".goal-strip__status")?.textContent?.trim() || "";
  await e2e.waitFor(
    () => (document.querySelector(".goal-strip__objective-text")?.textContent || "").includes("整理发布说明"),
    "the goal on the strip",
  );
  if (status() !== "进行中") throw new Error("a new goal shows status " + status());
  const usage = document.querySelector(".goal-strip__usage").textContent;
  if (!usage.includes("/ 20000")) throw new Error("the budget is not shown: " + usage);
  e2e.log("goal set");
  await e2e.shot("goal");

  await e2e.click('[data-action="goal-pause"]');
  await e2e.waitFor(() => status() === "已暂停", "the paused goal");
  // The demo counts the work done meanwhile.
  const paused = document.querySelector(".goal-strip__usage").textContent;
  if (!paused.startsWith("1500 / 20000")) throw new Error("usage after pause: " + paused);
  e2e.log("goal paused");
  await e2e.shot("paused");
  await e2e.click('[data-action="goal-resume"]');
  await e2e.waitFor(() => status() === "进行中", "the resumed goal");
  await e2e.click('[data-action="goal-clear"]');
  await e2e.waitFor(() => document.querySelector('[data-action="goal-add"]'), "the cleared strip");
  e2e.log("goal cleared");

  // The test script writes a file in the state folder and says so once kyn-gui's log
  // shows that file seen and a snapshot loaded for it; an update reaches the page after.
  const before = updates;
  e2e.log("touch state");
  await e2e.acknowledged("state-loaded");
  await e2e.waitFor(() => updates > before, "a shell update after the state file changed", 10000);
  e2e.log("file change reached the page");
});
