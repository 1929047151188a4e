// The main window as a new user meets it, driven by real X input from window_e2e.sh:
// the page tells where its controls are and checks what the clicks and keys did.
const at = (el) => {
  const r = el.getBoundingClientRect();
  return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
};
const page = (name) =>
  e2e.click(() => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === name), name);
const settle = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

// The empty points of the title bar along its middle, nearest its centre first, for the window
// tests.
const titlebarPoints = () => {
  const bar = document.querySelector("header.titlebar").getBoundingClientRect();
  const y = Math.round(bar.top + bar.height / 2);
  const xs = [];
  for (let x = bar.left + bar.width / 2; x > bar.left; x -= 8) {
    const el = document.elementFromPoint(x, y);
    if (el && getComputedStyle(el).getPropertyValue("--wails-draggable").trim() === "drag" && !el.closest("button, a, input, select"))
      xs.push(Math.round(x));
  }
  if (!xs.length) throw new Error("no empty point on the title bar");
  return { y, xs };
};

// The title bar's controls shift as the page fills in (the workspace, the account button) and
// with the window's width: its empty points are named again whenever they move, the one nearest
// the centre with the page's width, and the script clicks the newest.
let named = "";
const nameTitlebar = () =>
  settle().then(() => {
    const { y, xs } = titlebarPoints();
    const point = `${xs[0]} ${y} ${window.innerWidth}`;
    const all = `${y} ${xs.join(" ")}`;
    if (point + " " + all === named) return;
    named = point + " " + all;
    e2e.log("titlebar empty at " + all);
    e2e.log("titlebar at " + point);
  });

e2e.run("window", async () => {
  await e2e.waitFor(() => document.querySelector("header.titlebar button.titlebar__search"), "the title bar");
  await nameTitlebar();
  new MutationObserver(() => void nameTitlebar()).observe(document.querySelector("header.titlebar"), {
    childList: true,
    subtree: true,
    characterData: true,
    attributes: true,
  });
  window.addEventListener("resize", () => void nameTitlebar());
  if (window.KYN_E2E_TITLEBAR_ONLY) return;

  // The send button is clicked for real once the pet is on the desktop: nothing may lie over it.
  const rt = await import("/wails/runtime.js");
  const end = Date.now() + e2e.limit(60000);
  let pet = null;
  while (!pet) {
    const s = await rt.Call.ByName("DesktopPetService.State");
    if (s && s.ready && s.layout && s.layout.bounds && s.layout.bounds.Width) pet = s.layout.bounds;
    else if (Date.now() > end) throw new Error("the pet was not placed: " + JSON.stringify(s));
    else await e2e.sleep(50);
  }
  e2e.log(`pet at ${pet.X} ${pet.Y} ${pet.Width} ${pet.Height}`);
  const input = await e2e.waitFor(() => document.querySelector("textarea.composer__input"), "the composer");
  input.focus();
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  setValue.call(input, "hello from a real click");
  input.dispatchEvent(new Event("input", { bubbles: true }));
  const send = await e2e.waitFor(() => {
    const b = document.querySelector("button.composer__send");
    return b && !b.disabled ? b : null;
  }, "an enabled send button");
  await settle();
  e2e.log("send at " + at(send));
  await e2e.waitFor(() => e2e.messages("user").some((m) => m.textContent.includes("hello from a real click")), "the sent message", 30000);
  e2e.log("sent");
  await e2e.reply("hello from a real click");

  await e2e.shot("window-moves");

  // The proxy address is typed and left with Tab.
  await page("设置");
  await e2e.click('.settings-nav button[data-section="about"]', "the about section");
  const proxy = await e2e.waitFor(() => document.querySelector('[data-field="updateProxyUrl"] input'), "the proxy field");
  proxy.scrollIntoView({ block: "center" });
  await settle();
  e2e.log("proxy at " + at(proxy));
  // The script moves and maximises the window before it types: the wait starts once it has typed.
  await e2e.acknowledged("proxy-typed");
  await e2e.waitFor(() => proxy.value === "http://127.0.0.1:7890" && document.activeElement !== proxy, "the typed address kept after Tab");
  await e2e.waitFor(() => document.querySelector(".settings-status")?.textContent === "已保存", "the saved status");
  // Turned on with the address saved, the proxy is accepted; nothing red is left.
  await e2e.click('[data-field="updateProxyEnabled"] [role="switch"]', "the proxy switch");
  await e2e.waitFor(() => document.querySelector('[data-field="updateProxyEnabled"] [role="switch"]').getAttribute("aria-checked") === "true" && document.querySelector(".settings-status")?.textContent === "已保存", "the proxy turned on and saved");
  if (e2e.alerts().length) throw new Error("alerts after saving the proxy: " + JSON.stringify(e2e.alerts()));
  await e2e.shot("proxy");

  // The browser panel's address field, clicked and typed into for real.
  await e2e.click("button.titlebar__search", "the search button");
  await e2e.waitFor(() => document.querySelector('.palette [data-command="panel.preview.toggle"]'), "the palette's commands");
  await e2e.shot("palette");
  await e2e.click('.palette [data-command="panel.preview.toggle"]', "the preview toggle");
  await e2e.click('.preview-tabs [data-tab="browser"]', "the browser tab");
  const address = await e2e.waitFor(() => document.querySelector(".browser-address input"), "the address field");
  // The panel's first frame report starts the host.
  await e2e.waitForCall("BridgeService.BrowserHostState", (s) => s.running, "the browser host");
  await e2e.click('.browser-panel button[aria-label="新建标签页"]', "the new-tab button");
  await e2e.waitFor(() => document.querySelector(".browser-tab.active [aria-label^='关闭']"), "the new tab");
  if (address.value !== "") throw new Error("the empty page's address field shows " + JSON.stringify(address.value));
  await settle();
  e2e.log("address at " + at(address));
  const title = () => document.querySelector(".browser-tab.active .browser-tab__title")?.textContent;
  await e2e.waitFor(() => title() === "E2E loopback", "the loopback page's title in the tab strip", 30000).catch((err) => {
    throw new Error(`${err.message} (field ${JSON.stringify(address.value)}, tab ${JSON.stringify(title())}, page says ${JSON.stringify(document.querySelector(".browser-error")?.textContent || "")})`);
  });
  e2e.log("loopback loaded " + title());
  await e2e.shot("browser");

  // The external browser: kyn-core takes the page over, and the panel raises no error.
  await e2e.click('.browser-panel button[aria-label="在外置浏览器打开当前页面"]', "the external browser button");
  const focused = await rt.Call.ByName("BridgeService.BrowserFocus", address.value, "external");
  if (!focused?.focused) throw new Error("the external browser's answer: " + JSON.stringify(focused));
  await settle();
  const complaint = document.querySelector(".browser-error")?.textContent || e2e.alerts().find((a) => /失败|jsonrpc|method not found/i.test(a));
  if (complaint) throw new Error("the external browser button raised: " + complaint);
  // A closed loopback port tells why the page did not load.
  address.focus();
  address.value = "127.0.0.1:" + window.KYN_E2E_CLOSED_PORT + "/";
  address.dispatchEvent(new Event("input", { bubbles: true }));
  address.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  const why = await e2e
    .waitFor(() => [...document.querySelectorAll(".browser-pill, .browser-error")].map((e) => e.textContent).find((t) => t.includes("连接被拒绝")), "the reason of the failed load", 30000)
    .catch((err) => {
      throw new Error(`${err.message} (panel says ${JSON.stringify(document.querySelector(".browser-panel")?.textContent || "")})`);
    });
  e2e.log("refused says " + why);
  await e2e.shot("refused");
});
