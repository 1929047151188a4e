// Start-up with bad stored files (prefixed by the test script with `const STORED = {...}`):
// the page loads in its window, the notice says which file could not be read and why,
// once, and a FIFO in the workspace is answered with an error within a bound by the
// preview and attachment routes and by bound calls.
e2e.run("stored files", async () => {
  const rt = await import("/wails/runtime.js");
  await e2e.waitFor(() => document.querySelector(".sidebar-panel__pages button"), "the page", 60000);
  const notices = () =>
    [...document.querySelectorAll("[data-stored-file-notice]")].map((n) => ({
      kind: n.dataset.storedFileNotice,
      reason: n.dataset.reason,
      text: (n.querySelector("span")?.textContent || "").trim(),
      button: (n.querySelector("button")?.textContent || "").trim(),
    }));
  const key = (n) => n.kind + "/" + n.reason;
  const want = STORED.notices.map(([kind, reason]) => kind + "/" + reason).sort();
  const pageNames = () => [...document.querySelectorAll(".sidebar-panel__pages button")].map((b) => b.textContent.trim());
  if (want.length) {
    await e2e.waitFor(() => want.every((w) => notices().some((n) => key(n) === w)), "the notices " + want.join(", "), 60000);
  } else {
    // The language is read from the settings file: once the page shows it, the settings
    // (and any notice of them, which comes in the same state) have arrived.
    await e2e.waitFor(() => pageNames().includes(STORED.language === "en" ? "Settings" : "设置"), "the settings' language", 60000);
  }
  const chinese = /[\u3000-\u9fff\uff00-\uffef]/;
  if (STORED.language === "en") {
    // The page words what it shows in English once the settings have arrived.
    await e2e.waitFor(() => pageNames().includes("Settings") && notices().every((n) => !chinese.test(n.button)), "the English page", 60000);
  }
  const shown = [...new Set(notices().map(key))].sort();
  for (const n of notices()) e2e.log("notice " + key(n) + ": " + n.text);
  if (JSON.stringify(shown) !== JSON.stringify(want)) throw new Error("notices " + JSON.stringify(shown) + ", want " + JSON.stringify(want));
  for (const n of notices()) {
    if (!n.text.includes(STORED.paths[n.kind] || "\u0000")) throw new Error("the notice does not name the file: " + n.text);
    // In the page's language: no Chinese on the English page, the Chinese words on the other.
    const words = n.text.replace(STORED.paths[n.kind], "");
    if (STORED.language === "en" ? chinese.test(words + n.button) : !words.startsWith("无法读取"))
      throw new Error("the notice is not in the page's language: " + n.text + " [" + n.button + "]");
  }
  if (STORED.language) {
    const names = pageNames();
    if (!names.includes(STORED.language === "en" ? "Settings" : "设置")) throw new Error("page language: " + JSON.stringify(names));
  }
  await e2e.shot("started");

  // A FIFO in the workspace: every route and call answers, within a bound, with an error.
  const within = (what, promise, ms = 5000) =>
    Promise.race([
      promise.then(
        (v) => ({ ok: true, v }),
        (e) => ({ ok: false, e: String(e && e.message ? e.message : e) }),
      ),
      new Promise((resolve) => setTimeout(() => resolve({ late: true }), e2e.limit(ms))),
    ]).then((r) => {
      if (r.late) throw new Error(what + " did not answer within " + ms + " ms");
      return r;
    });
  for (const probe of STORED.fifos || []) {
    const route = await within(probe.route, fetch(probe.route).then((r) => r.status));
    if (!route.ok || route.v < 400) throw new Error(probe.route + " answered " + JSON.stringify(route));
    e2e.log("fifo route " + probe.route + " answered " + route.v);
  }
  for (const [name, ...args] of STORED.calls || []) {
    const r = await within(name, rt.Call.ByName("BridgeService." + name, ...args));
    if (r.ok) throw new Error(name + " succeeded on a FIFO: " + JSON.stringify(r.v).slice(0, 200));
    e2e.log("fifo call " + name + " refused: " + r.e.slice(0, 160));
  }

  // Dismissed by the pointer (the test script clicks where the page points), a notice goes
  // and the others stay.
  if (want.length) {
    const before = notices().map(key);
    const first = await e2e.point("dismiss", "[data-stored-file-notice] button", "the notice's button");
    const gone = first.closest("[data-stored-file-notice]");
    const goneKey = gone.dataset.storedFileNotice + "/" + gone.dataset.reason;
    await e2e.waitFor(() => !notices().some((n) => key(n) === goneKey), "the notice " + goneKey + " dismissed", 60000);
    const left = notices().map(key);
    const wantLeft = before.filter((k) => k !== goneKey);
    if (JSON.stringify(left) !== JSON.stringify(wantLeft)) throw new Error("after dismissing: " + JSON.stringify(left) + ", want " + JSON.stringify(wantLeft));
    await e2e.shot("dismissed");
  }
});
