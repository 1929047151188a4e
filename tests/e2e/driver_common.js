// Shared by the page scripts of the end-to-end tests. kyn-gui runs the script in its
// page after each load; lines starting with "E2E:" reach its console output (stderr).
// e2e_common.sh's page_script puts e2eTimeScale, the factor of every limit, before it.
const e2e = {
  log(text) {
    console.log("E2E: " + text);
  },
  sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  },
  // A limit on this machine: limits only end a test that already failed.
  limit(ms) {
    return ms * (typeof e2eTimeScale === "number" && e2eTimeScale > 1 ? e2eTimeScale : 1);
  },
  async waitFor(test, what, limitMs = 30000) {
    const end = Date.now() + e2e.limit(limitMs);
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await e2e.sleep(20);
    }
  },
  // Asks a bound call again and again until its answer passes the test; the answer.
  async waitForCall(method, test, what, limitMs = 30000) {
    const rt = await import("/wails/runtime.js");
    const end = Date.now() + e2e.limit(limitMs);
    for (;;) {
      const answer = await rt.Call.ByName(method);
      if (test(answer || {})) return answer || {};
      if (Date.now() > end) throw new Error("timed out waiting for " + what + " (" + JSON.stringify(answer) + ")");
      await e2e.sleep(50);
    }
  },
  messages(role) {
    return [...document.querySelectorAll("article.message--" + role)];
  },
  // Types into the composer as a user would and presses its send button.
  async send(text) {
    const input = await e2e.waitFor(() => document.querySelector("textarea.composer__input"), "the composer");
    input.focus();
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setValue.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const button = await e2e.waitFor(() => {
      const b = document.querySelector("button.composer__send");
      return b && !b.disabled ? b : null;
    }, "an enabled send button");
    button.click();
  },
  // Waits for a finished assistant reply holding `text`; reports whether a partial
  // reply was seen on the way (the stream arrives word by word).
  // True when the reply was seen in parts: on the page, or, when a busy machine let the
  // page draw it in one frame, as conversation deltas that carried only a part of it.
  async reply(text, limitMs = 30000) {
    let partial = false;
    const first = text.split(" ")[0];
    const partOf = (t) => t.includes(first) && !t.includes(text);
    const seen = (t) => {
      if (partOf(t)) partial = true;
    };
    const observer = new MutationObserver(() => {
      for (const a of e2e.messages("assistant")) seen(a.textContent || "");
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    let off = () => {};
    try {
      const rt = await import("/wails/runtime.js");
      off = rt.Events.On("kyn:bridge:conversation-delta", (ev) => {
        const delta = ev && ev.data && ev.data.delta;
        if (typeof delta === "string" && delta.trim() && partOf(delta)) partial = true;
      });
    } catch (e) {
      // Without the runtime module the page alone tells.
    }
    try {
      await e2e.waitFor(() => {
        for (const a of e2e.messages("assistant")) {
          const t = a.textContent || "";
          if (t.includes(text) && a.dataset.state !== "streaming") return true;
          seen(t);
        }
        return false;
      }, "the reply " + JSON.stringify(text), limitMs);
    } finally {
      observer.disconnect();
      if (typeof off === "function") off();
    }
    return partial;
  },
  // Resolves once the page has drawn what it holds now: the frame after next has begun.
  // A window that is not shown draws no frames; the limit lets its steps go on.
  painted() {
    return new Promise((resolve) => {
      const limit = setTimeout(resolve, e2e.limit(2000));
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          clearTimeout(limit);
          resolve();
        }),
      );
    });
  },
  // Waits until the test script says it has done the step of this name (it creates
  // the acknowledgement file; e2e_common.sh's screenshot does so for pictures).
  async acknowledged(name) {
    const rt = await import("/wails/runtime.js");
    if (!(await rt.Call.ByName("E2E.WaitAck", name))) throw new Error("the test script did not do " + JSON.stringify(name));
  },
  // Asks the test script for a screenshot of what the page shows now and waits until it
  // took it, so a slow machine never pictures a later step.
  async shot(name) {
    await e2e.painted();
    e2e.log("screenshot " + name);
    await e2e.acknowledged(name);
  },
  // Waits for an enabled element and clicks it, as a pointer would.
  async click(selector, what) {
    const el = await e2e.waitFor(() => {
      const found = typeof selector === "function" ? selector() : document.querySelector(selector);
      return found && !found.disabled ? found : null;
    }, what || selector);
    el.click();
    return el;
  },
  // Tells the test script where an element's centre is in the page, for the real pointer:
  // the script clicks there with XTest (e2e_common.sh's x_click) and the page then waits
  // for what the click did.
  async point(name, selector, what) {
    const el = await e2e.waitFor(() => {
      const found = typeof selector === "function" ? selector() : document.querySelector(selector);
      return found && !found.disabled ? found : null;
    }, what || selector);
    el.scrollIntoView({ block: "nearest" });
    const r = el.getBoundingClientRect();
    e2e.log(`point ${name} ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
    return el;
  },
  // The session the page shows and the list marks.
  viewed() {
    const page = document.querySelector(".chat-page");
    const marked = document.querySelector(".session.active");
    return page && marked && page.dataset.sessionId === marked.dataset.sessionId ? page.dataset.sessionId : "";
  },
  heading() {
    return (document.querySelector(".stage-topbar h1")?.textContent || "").trim();
  },
  lastReply() {
    return e2e.messages("assistant").pop() || null;
  },
  // The step summary line of a reply ("" when it has no steps).
  summary(message) {
    return (message?.querySelector(".timeline > summary")?.textContent || "").trim();
  },
  transcriptText() {
    return document.querySelector(".transcript")?.textContent || "";
  },
  // Error texts the page shows outside the transcript (banners, the session list, the composer).
  alerts() {
    return [...document.querySelectorAll('[role="alert"]')]
      .filter((a) => !a.closest(".transcript"))
      .map((a) => (a.getAttribute("aria-label") || a.textContent).trim())
      .filter(Boolean);
  },
  // The window this page is in: the main window, or the diagnostics window (the script
  // runs in every window the app opens).
  surface: new URLSearchParams(location.search).get("diag") ? "diagnostics" : "main",
  // Runs the steps once per page load in the window named; any failure is reported and
  // ends the run.
  run(name, steps, surface = "main") {
    if (window.__kynE2E || e2e.surface !== surface) return;
    window.__kynE2E = true;
    // The last shell updates the page was sent, told on failure.
    const updates = [];
    import("/wails/runtime.js")
      .then((rt) =>
        rt.Events.On("kyn:bridge:shell-updated", (ev) => {
          const d = (ev && ev.data) || {};
          updates.push({ at: new Date().toISOString(), updatedAt: d.updatedAt, current: d.currentSessionId, messages: (d.messages || []).length, running: (d.sessions || []).filter((x) => x.status === "running" || x.running).map((x) => x.id) });
          if (updates.length > 6) updates.shift();
        }),
      )
      .catch(() => {});
    steps()
      .then(() => e2e.log(name + " ok"))
      .catch((err) => {
        // What the user would see: alerts and the transcript's messages.
        const alerts = [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent.trim());
        const shown = [...document.querySelectorAll("article.message")].map(
          (m) => m.className + "[" + (m.dataset.state || "") + "]: " + (m.textContent || "").trim().slice(0, 80),
        );
        e2e.log("page alerts " + JSON.stringify(alerts) + " messages " + JSON.stringify(shown));
        const t = document.querySelector(".transcript");
        const list = t?.querySelector(".transcript__list");
        if (t)
          e2e.log("transcript " + JSON.stringify({ messages: t.dataset.messages, top: t.scrollTop, height: t.scrollHeight, view: t.clientHeight, before: list?.style.paddingTop, after: list?.style.paddingBottom, rows: [...(list?.children || [])].map((r) => r.offsetHeight) }));
        const input = document.querySelector("textarea.composer__input");
        const buttons = [...document.querySelectorAll(".composer button")].map((b) => (b.className || b.textContent) + (b.disabled ? "(disabled)" : ""));
        e2e.log("shell updates " + JSON.stringify(updates));
        e2e.log("page composer " + JSON.stringify({ text: input ? input.value : null, buttons, viewed: document.querySelector(".chat-page")?.dataset.sessionId }));
        e2e.log(name + " failed: " + (err && err.message ? err.message : err));
      });
  },
};
