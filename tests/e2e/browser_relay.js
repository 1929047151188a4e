// The browser's plumbing in the running app: the live-frame route before and after
// kyn-core sends a frame, a frame inside the app's page refused by the runtime while
// the top frame's calls pass, and the browser panel starting the host that kyn-core
// then drives.
e2e.run("relay", async () => {
  const rt = await import("/wails/runtime.js");
  const before = await fetch("/kyn/browser-frame");
  e2e.log(`frame before: ${before.status} ${await before.text()}`);

  // Before the native host runs, the live view is kyn-core's: it answers with a frame.
  const frameEvent = new Promise((resolve) => {
    const off = rt.Events.On("kyn:bridge:browser-event", (ev) => {
      if (ev.data && ev.data.type === "browser.frame") {
        off();
        resolve(ev.data);
      }
    });
  });
  const live = await rt.Call.ByName("BridgeService.BrowserLiveStart", 800, 600, 70);
  e2e.log("live start: " + JSON.stringify(live));
  const ev = await Promise.race([frameEvent, e2e.sleep(15000).then(() => null)]);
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
  const refused = await Promise.race([fromFrame, e2e.sleep(15000).then(() => ["no answer from the frame"])]);
  frame.remove();
  e2e.log("frame call: " + refused.join(" / "));
  const own = await rt.Call.ByName("BridgeService.BrowserHostState");
  e2e.log("top call: " + JSON.stringify(own));

  // The panel starts the native host; kyn-core registers it and sends it a command.
  await e2e.click("button.titlebar__search", "the search button");
  await e2e.click('.palette [data-command="panel.preview.toggle"]', "the preview toggle");
  await e2e.click('.preview-tabs [data-tab="browser"]', "the browser tab");
  await e2e.waitFor(() => document.querySelector(".browser-panel"), "the browser panel");
  let state = null;
  for (const end = Date.now() + e2e.limit(30000); !(state && state.running); await e2e.sleep(200)) {
    if (Date.now() > end) throw new Error("timed out waiting for the native host: " + JSON.stringify(state));
    state = await rt.Call.ByName("BridgeService.BrowserHostState");
  }
  e2e.log("host: " + state.backend);
  await e2e.shot("relay");
});
