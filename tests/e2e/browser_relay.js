// The browser's plumbing in the running app: the live-frame route before and after
// kyn-core sends a frame, a frame inside the app's page refused by the runtime while
// the top frame's calls pass, and the host that starts with the main window, which
// kyn-core then drives, shown by the browser panel.
e2e.run("relay", async () => {
  const rt = await import("/wails/runtime.js");
  const before = await fetch("/kyn/browser-frame");
  e2e.log(`frame before: ${before.status} ${await before.text()}`);

  // kyn-core sends a live frame of its own browser (this run's kyn-core does when
  // picking starts).
  const frameEvent = new Promise((resolve) => {
    const off = rt.Events.On("kyn:bridge:browser-event", (ev) => {
      if (ev.data && ev.data.type === "browser.frame") {
        off();
        resolve(ev.data);
      }
    });
  });
  const picking = await rt.Call.ByName("BridgeService.BrowserPickStart");
  e2e.log("pick start: " + JSON.stringify(picking));
  const ev = await Promise.race([frameEvent, e2e.sleep(e2e.limit(15000)).then(() => null)]);
  if (!ev) throw new Error("no browser.frame event reached the page");
  e2e.log("frame event: " + JSON.stringify(ev));
  const after = await fetch("/kyn/browser-frame?v=" + ev.payload.ts);
  const bytes = new Uint8Array(await after.arrayBuffer());
  e2e.log(`frame after: ${after.status} ${after.headers.get("content-type")} ${bytes.length} ${bytes[0]} ${bytes[1]}`);
  const img = new Image();
  img.src = "/kyn/browser-frame?v=" + ev.payload.ts;
  await img.decode();
  e2e.log(`frame image: ${img.naturalWidth}x${img.naturalHeight}`);

  // A frame of the app's own origin (no sandbox), as a plugin view could be.
  const fromFrame = new Promise((resolve) => {
    window.addEventListener("message", (m) => resolve(m.data), { once: true });
  });
  const frame = document.createElement("iframe");
  frame.style.display = "none";
  frame.srcdoc = `<script type="module">
    const tried = [];
    try {
      const { Call } = await import("wails://localhost/wails/runtime.js");
      tried.push(JSON.stringify(await Call.ByName("BridgeService.BrowserHostState")));
    } catch (e) { tried.push(String(e.message)); }
    // The call as the runtime module makes it, headers and all.
    const res = await fetch("wails://localhost/wails/runtime", { method: "POST",
      headers: { "Content-Type": "application/json", "X-Wails-Runtime": "call" },
      body: JSON.stringify({ kind: "call", name: "BridgeService.BrowserHostState", args: [] }) });
    tried.push(res.status + " " + (await res.text()));
    parent.postMessage(tried, "*");
  <\/script>`;
  document.body.append(frame);
  const refused = await Promise.race([fromFrame, e2e.sleep(e2e.limit(15000)).then(() => ["no answer from the frame"])]);
  frame.remove();
  e2e.log("frame call: " + refused.join(" / "));
  const own = await rt.Call.ByName("BridgeService.BrowserHostState");
  e2e.log("top call: " + ("running" in own ? "answered" : JSON.stringify(own)));

  // The native host starts with the main window, before the page ever shows the
  // browser; kyn-core registers it and sends it a command.
  let state = null;
  for (const end = Date.now() + e2e.limit(30000); !(state && state.running); await e2e.sleep(200)) {
    if (Date.now() > end) throw new Error("timed out waiting for the native host: " + JSON.stringify(state));
    state = await rt.Call.ByName("BridgeService.BrowserHostState");
  }
  if (document.querySelector(".browser-panel")) throw new Error("the browser panel was open already");
  e2e.log("host: " + state.backend);

  // kyn-core asks for a file to upload (this run's kyn-core does when picking stops):
  // the app opens its file chooser, and the page hears of the request too.
  const uploadEvent = new Promise((resolve) => {
    const off = rt.Events.On("kyn:bridge:browser-event", (ev) => {
      if (ev.data && ev.data.type === "browser.upload.needed") {
        off();
        resolve(ev.data);
      }
    });
  });
  await rt.Call.ByName("BridgeService.BrowserPickStop");
  const upload = await Promise.race([uploadEvent, e2e.sleep(e2e.limit(15000)).then(() => null)]);
  if (!upload) throw new Error("no browser.upload.needed event reached the page");
  e2e.log("upload asked: " + upload.payload.request_id);

  // The panel then shows that host.
  await e2e.click("button.titlebar__search", "the search button");
  await e2e.click('.palette [data-command="panel.preview.toggle"]', "the preview toggle");
  await e2e.click('.preview-tabs [data-tab="browser"]', "the browser tab");
  await e2e.waitFor(() => document.querySelector(".browser-panel"), "the browser panel");
  await e2e.shot("relay");
});
