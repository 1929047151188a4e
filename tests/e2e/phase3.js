// After a restart the conversation of the first run is shown again. Then the session list
// as a new user meets it: a second conversation with 新对话, switching both ways with a
// click, stopping a reply, declining an approval, retrying, archiving the first, and the
// sidebar collapsed by the files layout.
e2e.run("phase3", async () => {
  const texts = ["hello from the end to end test", "please approve this echo"];
  await e2e.waitFor(() => {
    const users = e2e.messages("user").map((m) => m.textContent || "");
    const replies = e2e.messages("assistant").map((m) => m.textContent || "");
    return texts.every((t) => users.some((u) => u.includes(t)) && replies.some((r) => r.includes(t)));
  }, "the restored conversation");
  await e2e.shot("restored");

  const first = await e2e.waitFor(() => e2e.viewed(), "the viewed session");
  await e2e.waitFor(() => e2e.transcriptText().includes("hello from the end to end test"), "the first conversation");

  // 新对话: the new session is shown, marked and named at once.
  await e2e.click("button.session-panel__new", "the 新对话 button");
  const second = await e2e.waitFor(() => {
    const id = e2e.viewed();
    return id && id !== first ? id : "";
  }, "the new session to be shown");
  await e2e.waitFor(() => e2e.heading() === "新对话", "the heading 新对话");
  await e2e.waitFor(() => e2e.transcriptText().includes("开始一段新对话"), "an empty transcript");
  await e2e.shot("new-chat");

  // What is typed now goes into the new session.
  await e2e.send("second session says hi");
  await e2e.reply("second session says hi");
  if (e2e.viewed() !== second) throw new Error("the reply was not shown in the new session");
  // The first message names the session, its English words kept apart.
  await e2e.waitFor(() => e2e.heading() === "second session says hi", "the session named with its spaces");
  if (e2e.transcriptText().includes("hello from the end to end test")) throw new Error("the new session shows the first one's transcript");
  await e2e.waitFor(() => document.querySelector(`[data-session-id="${second}"] .session__preview`)?.textContent.includes("second session says hi"), "the new session's preview");
  await e2e.shot("second-session");

  // Back to the first with a click: its transcript, not the second's.
  await e2e.click(`[data-session-id="${first}"] .session__open`, "the first session in the list");
  await e2e.waitFor(() => e2e.viewed() === first && e2e.transcriptText().includes("hello from the end to end test"), "the first transcript");
  if (e2e.transcriptText().includes("second session says hi")) throw new Error("the first session shows the second one's reply");
  await e2e.shot("switched-back");
  if (e2e.alerts().length) throw new Error("switching showed " + JSON.stringify(e2e.alerts()));

  // And again to the second.
  await e2e.click(`[data-session-id="${second}"] .session__open`, "the second session in the list");
  await e2e.waitFor(() => e2e.viewed() === second && e2e.transcriptText().includes("second session says hi"), "the second transcript");

  // A reply the user ended reads as what the user did: no failure wording, no step that
  // still seems to run, no kyn-core text, nothing left waiting on the session.
  const endedByUser = async (session, what) => {
    const reply = e2e.lastReply();
    const summary = e2e.summary(reply);
    const text = reply.textContent || "";
    for (const word of ["失败", "回复未完成", "approval denied", "request interrupted"])
      if (summary.includes(word) || text.includes(word)) throw new Error(`${what} shows "${word}": ${summary} / ${text.slice(0, 200)}`);
    if (summary.includes("正在确认工作区")) throw new Error(`${what} still names a running step: ${summary}`);
    if (reply.querySelector('[role="alert"]')) throw new Error(what + " raises an alert");
    await e2e.waitFor(() => !document.querySelector(`.session[data-session-id="${session}"] .badge--warning`), "no 待处理 badge after " + what);
    // The pet follows the shown session: idle again once the turn is over, no "!" as after a fault.
    const turn = `${session}:${reply.dataset.messageId}`;
    const pet = await e2e.waitForCall("DesktopPetService.State", (s) => {
      const snap = s.presentation?.snapshot;
      return snap?.turnKey === turn && !["thinking", "running_tools", "waiting_user"].includes(snap.state);
    }, "the pet to follow the ended turn");
    if (pet.presentation.snapshot.state !== "idle" || pet.presentation.cue)
      throw new Error(`the pet shows ${pet.presentation.snapshot.state} (cue "${pet.presentation.cue}") after ${what}`);
    if (e2e.alerts().length) throw new Error(what + " left " + JSON.stringify(e2e.alerts()));
    const rt = await import("/wails/runtime.js");
    const state = await rt.Call.ByName("BridgeService.LoadBootstrap");
    const danger = (state?.notifications ?? []).filter((n) => n.tone === "danger");
    if (danger.length > dangerCount) throw new Error(what + " raised a danger notice: " + JSON.stringify(danger.slice(0, 2)));
  };

  const dangerCount = ((await (await import("/wails/runtime.js")).Call.ByName("BridgeService.LoadBootstrap"))?.notifications ?? []).filter((n) => n.tone === "danger").length;

  // Stop a reply: its step summary ends with it. The 运行中 badge keeps to its text meanwhile.
  // "[hold]" keeps the demo's reply running after its last word until it is stopped.
  const words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty twenty-one twenty-two twenty-three twenty-four twenty-five twenty-six twenty-seven twenty-eight twenty-nine thirty [hold]";
  await e2e.send(words);
  await e2e.waitFor(() => {
    const r = e2e.lastReply();
    return r && (r.textContent || "").includes("one two") && r.dataset.state !== "failed";
  }, "the long reply to start");
  const badge = await e2e.waitFor(() => document.querySelector(`[data-session-id="${second}"] .badge--success`), "the 运行中 badge");
  const row = badge.closest(".session").getBoundingClientRect().width;
  const wide = badge.getBoundingClientRect().width;
  if (wide > row / 2 || wide > 80) throw new Error(`the 运行中 badge is ${wide}px wide in a ${row}px row`);
  await e2e.shot("running");
  // Nothing the stop does not touch may change on screen meanwhile, not even for one frame.
  const controls = () => ({
    lang: document.documentElement.lang,
    theme: document.documentElement.dataset.themePreference,
    model: document.querySelector(".model-chip__name")?.textContent,
    effort: document.querySelector(".composer__level select")?.value,
    workspaces: [...document.querySelectorAll(".ws-group")].map((g) => g.dataset.workspace).sort().join("|"),
  });
  const held = JSON.stringify(controls());
  const flashes = [];
  const watch = new MutationObserver(() => {
    const now = JSON.stringify(controls());
    if (now !== held && flashes.length < 3) flashes.push(now);
  });
  watch.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  await e2e.point("stop", "button.composer__stop", "the 停止 button");
  await e2e.waitFor(() => e2e.lastReply()?.dataset.state === "failed", "the stopped reply to end");
  await e2e.waitFor(() => /^(已停止生成|已手动停止) \| /.test(e2e.summary(e2e.lastReply())), "the stopped reply's summary to end");
  await e2e.waitFor(() => !document.querySelector("button.composer__stop"), "the composer to be idle");
  await endedByUser(second, "the stopped reply");
  watch.disconnect();
  if (flashes.length) throw new Error(`the stop changed the page's controls from ${held} to ${flashes.join(", then ")}`);
  await e2e.shot("stopped");

  // Decline an approval: the card gives kyn-core's reason, the step names the tool.
  await e2e.send("please approve the declined echo");
  const card = await e2e.waitFor(() => document.querySelector("section.prompt-card"), "the approval card");
  await e2e.waitFor(() => (card.isConnected ? card : document.querySelector("section.prompt-card"))?.textContent.includes("演示：回显前需要你的确认"), "the approval's reason");
  await e2e.waitFor(() => [...document.querySelectorAll(".tool-call__name")].some((n) => n.textContent === "demo.echo"), "the tool named demo.echo");
  await e2e.shot("approval");
  await e2e.point("decline", 'section.prompt-card button[data-decision="decline"]', "the 拒绝 button");
  await e2e.waitFor(() => e2e.lastReply()?.dataset.state === "failed", "the declined reply to end");
  await e2e.waitFor(() => e2e.summary(e2e.lastReply()).startsWith("已拒绝 | "), "the declined reply's summary to end");
  await endedByUser(second, "the declined reply");
  await e2e.shot("declined");

  // 重试: kyn-core runs the request again; it asks again, and this time it is allowed.
  await e2e.click(() => e2e.lastReply()?.querySelector(".message__error button"), "the 重试 button");
  await e2e.click('section.prompt-card button[data-decision="accept"]', "the 允许 button of the retried turn");
  await e2e.waitFor(() => {
    const r = e2e.lastReply();
    return r && r.dataset.state === "completed" && (r.textContent || "").includes("please approve the declined echo");
  }, "the retried reply");
  await e2e.waitFor(() => e2e.summary(e2e.lastReply()).startsWith("已完成 | "), "the retried reply's summary");
  await e2e.shot("retried");

  // 归档 the first session: it leaves the list; the page stays on the one shown.
  await e2e.click(`[data-session-id="${first}"] button[data-action="archive"]`, "the 归档 button");
  await e2e.waitFor(() => !document.querySelector(`[data-session-id="${first}"]`), "the archived session to leave the list");
  await e2e.sleep(500);
  if (e2e.viewed() !== second) throw new Error("archiving another session moved the view");
  if (e2e.alerts().length) throw new Error("archiving showed " + JSON.stringify(e2e.alerts()));
  await e2e.shot("archived");

  // The files layout collapses the sidebar: every label fits on one line of the rail.
  await e2e.click('button[aria-label="更多操作"]', "the layout menu");
  await e2e.click(() => [...document.querySelectorAll("button.layout-tile")].find((b) => b.textContent.includes("文件布局")), "the 文件布局 tile");
  const rail = await e2e.waitFor(() => document.querySelector(".sidebar-panel--collapsed"), "the collapsed sidebar");
  await e2e.sleep(300);
  for (const el of rail.querySelectorAll("button, select, h2, span, p")) {
    if (!el.getClientRects().length) continue;
    const box = el.getBoundingClientRect();
    if (el.scrollWidth > el.clientWidth + 1 || box.height > 40 || box.right > rail.getBoundingClientRect().right + 1)
      throw new Error(`"${el.textContent.trim()}" does not fit the collapsed sidebar (${box.width}x${box.height})`);
  }
  if (rail.getBoundingClientRect().width > 80) throw new Error("the collapsed sidebar is " + rail.getBoundingClientRect().width + "px wide");
  await e2e.shot("collapsed");
  await e2e.click('button[aria-label="更多操作"]', "the layout menu");
  await e2e.click(() => [...document.querySelectorAll(".layout-menu button")].find((b) => b.textContent.includes("恢复默认布局")), "恢复默认布局");
  await e2e.waitFor(() => !document.querySelector(".sidebar-panel--collapsed"), "the sidebar to open again");
  e2e.log("sessions " + JSON.stringify({ first, second }));
});
