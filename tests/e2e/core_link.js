// kyn-core's link as the user sees it. First the core dies at start: the badge says it is
// not connected, the notice shows kyn-core's own last log lines, the page does not send the
// user to add a model, and the retry (clicked with the real pointer once the test script has
// mended the core) connects it. Then a turn whose event cannot be read ends with an error,
// and a stopped kyn-core is said not to answer while a state load that does not wait for
// it comes back.
e2e.run("core link", async () => {
  const rt = await import("/wails/runtime.js");
  const badge = () => document.querySelector(".titlebar .badge");
  const notice = () => document.querySelector('[data-core-link="failed"]');
  const chinese = /[\u3000-\u9fff\uff00-\uffef]/;
  // The interface words of an element, without what it shows as data.
  const interfaceText = (el) => {
    const copy = el.cloneNode(true);
    for (const data of copy.querySelectorAll('[translate="no"]')) data.remove();
    return copy.textContent;
  };

  // 1. The core died at start: said so, with its reason, and the page stays where it was.
  await e2e.waitFor(() => notice()?.querySelector("pre")?.textContent.includes("fatal: no model provider configured"),
    "the notice with kyn-core's last log lines", 60000);
  await e2e.waitFor(() => badge()?.dataset.coreState === "failed" && badge().textContent.trim() === "未连接", "the badge 未连接");
  if (!notice().textContent.includes("内核未能启动") || !notice().textContent.includes("内核意外退出。"))
    throw new Error("notice: " + notice().textContent);
  if (notice().textContent.includes("exit status")) throw new Error("the back end's own error shown: " + notice().textContent);
  if (document.querySelector('[data-nav="settings"].active'))
    throw new Error("a kyn-core that failed sent the user to add a model");
  await e2e.shot("failed");

  // The same notice on the English page; kyn-core's own words stay as they came.
  const translator = await e2e.waitFor(() => window.kynPageTranslator, "the page translator");
  translator.setLanguage("en");
  await e2e.waitFor(() => badge().textContent.trim() === "Not connected", "the English badge");
  if (chinese.test(interfaceText(notice()))) throw new Error("the English notice: " + interfaceText(notice()));
  if (!notice().textContent.includes("kyn-core exited unexpectedly."))
    throw new Error("the English notice has no reason: " + notice().textContent);
  if (!notice().querySelector("pre").textContent.includes("fatal: no model provider configured"))
    throw new Error("the log lines were translated: " + notice().querySelector("pre").textContent);
  await e2e.shot("failed-en");
  translator.setLanguage("zh");
  await e2e.waitFor(() => badge().textContent.trim() === "未连接", "the Chinese badge again");

  // The test script mends the core, then clicks the retry.
  await e2e.point("retry", "[data-core-retry]", "the retry button");
  await e2e.waitFor(() => badge().dataset.coreState === "connected" && !notice(), "the link connected after the retry", 60000);
  if (badge().textContent.trim() !== "已连接") throw new Error("badge: " + badge().textContent);
  await e2e.waitFor(() => document.querySelector("textarea.composer__input"), "the composer");
  await e2e.shot("retried");

  // 2. A turn whose event cannot be read ends, with the reason, long before any watchdog.
  await e2e.send("hello garbled");
  const failed = await e2e.waitFor(() => {
    const m = e2e.lastReply();
    return m && m.dataset.state !== "streaming" && m.textContent.includes("内核发来的事件无法读取") ? m : null;
  }, "the turn ended with the unreadable event's error", 30000);
  e2e.log("turn ended: " + failed.textContent.trim().slice(0, 120));
  if (document.body.textContent.includes("思考中")) throw new Error("the turn still shows 思考中");
  await e2e.shot("bad-event");

  // 3. A stopped kyn-core: a state load waits for it; after a few seconds the page says it
  //    does not answer, and a second state load comes back before the first.
  e2e.log("step stop-core");
  await e2e.acknowledged("stop-core");
  const order = [];
  const first = rt.Call.ByName("BridgeService.LoadBootstrap").then(() => order.push("first"), () => order.push("first"));
  await e2e.waitFor(() => document.querySelector('[data-core-link="not_responding"]'), "the not-responding notice", 60000);
  await e2e.waitFor(() => badge().textContent.trim() === "无响应", "the badge 无响应");
  // Kept answers may serve the first load whole before anything stalls; only a load still waiting can hold up the second.
  const firstWaiting = order.length === 0;
  e2e.log("first load still waiting: " + firstWaiting);
  await rt.Call.ByName("BridgeService.LoadBootstrap").then(() => order.push("second"), () => order.push("second"));
  if (firstWaiting && order[0] !== "second")
    throw new Error("the second state load waited for the stopped kyn-core: " + JSON.stringify(order));
  await e2e.shot("stalled");
  e2e.log("step continue-core");
  await e2e.acknowledged("continue-core");
  await first;
  await e2e.waitFor(() => badge().dataset.coreState === "connected" && !document.querySelector('[data-core-link="not_responding"]'),
    "the link answering again", 60000);
  await e2e.shot("resumed");
});
