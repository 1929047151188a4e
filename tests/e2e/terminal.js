// The terminal drawer: opened from the title bar, a shell started with "+", `ls` typed
// by the harness as real keystrokes, and the listing read off the emulator.
e2e.run("terminal", async () => {
  const rows = () => document.querySelector(".terminal-view:not([hidden]) .xterm-rows");
  const shown = () => (rows() ? rows().textContent : "");
  (await e2e.waitFor(() => document.querySelector("button.titlebar__terminal"), "the terminal button")).click();
  const add = await e2e.waitFor(() => {
    const b = document.querySelector(".terminal-drawer__add");
    return b && !b.disabled ? b : null;
  }, "the + button");
  add.click();
  const tab = await e2e.waitFor(() => document.querySelector('.terminal-tab[data-status="running"]'), "a running tab");
  if (!tab.textContent.includes("ws · bash 1")) throw new Error("unexpected tab " + JSON.stringify(tab.textContent));
  await e2e.waitFor(() => shown().trim().length > 0, "the shell's prompt", 30000);
  document.querySelector(".terminal-view:not([hidden]) .xterm-helper-textarea").focus();
  e2e.log("terminal ready");
  await e2e.waitFor(() => shown().includes("hello-terminal.txt"), "the listing of ls", 30000);
  e2e.log("listed: " + shown().replace(/\s+/g, " ").trim().slice(0, 200));
  // The emulator spaces out the glyphs of a font that is not monospaced to fit its cells.
  const spaced = [...rows().querySelectorAll('span[style*="letter-spacing"]')];
  if (spaced.length) throw new Error("glyphs spaced out in a proportional font: " + spaced.slice(0, 3).map((s) => s.outerHTML).join(" "));
  // The page's other monospaced texts take the measured fonts through their token.
  const fonts = await e2e.waitFor(() => document.documentElement.style.getPropertyValue("--kyn-font-mono"), "the measured monospaced fonts");
  const probe = document.createElement("span");
  probe.style.cssText = "position: absolute; white-space: pre; font-family: var(--kyn-font-mono)";
  document.body.append(probe);
  const width = (text) => ((probe.textContent = text), probe.getBoundingClientRect().width);
  const [narrow, wide] = [width("iiiiiiiiii"), width("mmmmmmmmmm")];
  probe.remove();
  if (Math.abs(narrow - wide) > 0.5) throw new Error(`monospaced token ${fonts} draws "i" and "m" ${narrow} and ${wide} wide`);
  e2e.log("monospaced fonts: " + fonts);
  await e2e.shot("terminal");

  // A flood: the page acknowledges what it wrote, the shell is read as it keeps up, and
  // the last line arrives.
  e2e.log("flood ready");
  await e2e.waitFor(() => shown().includes("flood-42"), "the end of the flood", 120000);
  e2e.log("flooded");

  // A job in the background goes with the tab it was started in.
  await e2e.shot("jobs");
  document.querySelector(".terminal-tab .terminal-tab__close").click();
  await e2e.waitFor(() => !document.querySelector(".terminal-tab"), "the tab to close");
  e2e.log("closed");

  // And with the application: a second terminal keeps a job when kyn-gui quits.
  (await e2e.waitFor(() => {
    const b = document.querySelector(".terminal-drawer__add");
    return b && !b.disabled ? b : null;
  }, "the + button")).click();
  await e2e.waitFor(() => document.querySelector('.terminal-tab[data-status="running"]'), "a second running tab");
  await e2e.waitFor(() => shown().trim().length > 0, "the second shell's prompt", 30000);
  document.querySelector(".terminal-view:not([hidden]) .xterm-helper-textarea").focus();
  e2e.log("second ready");

  // With that job running and a third terminal flooding its output, 200 more are opened
  // and closed through the page's own calls; the test script counts what kyn-gui holds.
  await e2e.acknowledged("job-started");
  const rt = await import("/wails/runtime.js");
  const call = (method, ...args) => rt.Call.ByName("BridgeService." + method, ...args);
  const tabs = () => [...document.querySelectorAll(".terminal-tab")].map((t) => t.dataset.sessionId);
  const before = tabs();
  await e2e.click(".terminal-drawer__add", "the + button");
  const flooding = await e2e.waitFor(() => tabs().find((id) => !before.includes(id)), "a third tab");
  const rowsOf = () => document.querySelector(`.terminal-view[data-session-id="${flooding}"] .xterm-rows`)?.textContent || "";
  await e2e.waitFor(() => rowsOf().trim().length > 0, "the third shell's prompt", 30000);
  await call("WriteTerminalInput", flooding, "yes\r");
  await e2e.waitFor(() => rowsOf().split("y").length > 10, "the third terminal's flood", 30000);
  e2e.log("flooding");
  await e2e.acknowledged("counted");
  let left = 200;
  const cycle = async () => {
    while (left > 0) {
      left--;
      const opened = await call("CreateTerminalSession", "");
      await call("CloseTerminalSession", opened.activeSessionId);
    }
  };
  await Promise.all([cycle(), cycle(), cycle(), cycle()]);
  e2e.log("cycled");
});
