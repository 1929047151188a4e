// After a restart, against a kyn-core that has no turn/resume: the archived session
// stays out of the list, the ended replies still read as ended, and 重试 shows that
// the request failed, never kyn-core's raw error.
e2e.run("phase4", async () => {
  await e2e.waitFor(() => e2e.transcriptText().includes("please approve the declined echo"), "the second conversation");
  const shown = [...document.querySelectorAll(".session[data-session-id]")].map((s) => s.textContent);
  if (shown.some((t) => t.includes("hello from the end to end test"))) throw new Error("the archived session is listed again");
  const summaries = e2e.messages("assistant").map((m) => e2e.summary(m)).filter(Boolean);
  if (summaries.some((s) => s.startsWith("正在运行"))) throw new Error("a reply still reads as running: " + JSON.stringify(summaries));
  if (!summaries.some((s) => /^(已停止生成|已手动停止) \| /.test(s)) || !summaries.some((s) => s.startsWith("已拒绝 | ")))
    throw new Error("the stopped and declined replies lost their end: " + JSON.stringify(summaries));
  await e2e.shot("restored");

  await e2e.send("please approve the old core");
  await e2e.click('section.prompt-card button[data-decision="decline"]', "the 拒绝 button");
  // Its items may still read as streaming; an ended reply keeps no room below it all the same.
  await e2e.waitFor(
    () => e2e.lastReply()?.dataset.state === "failed" && !e2e.lastReply().classList.contains("message--live"),
    "the declined reply to fail and give back its room",
  );
  // Only what is on screen is in the DOM, so the retry is told by a new last reply, not a count.
  const declined = e2e.lastReply().dataset.messageId;
  await e2e.click(() => e2e.lastReply()?.querySelector(".message__error button"), "the 重试 button");
  await e2e.waitFor(
    () => e2e.lastReply()?.dataset.messageId !== declined && e2e.lastReply().dataset.state === "failed",
    "the retry to fail",
  );
  await e2e.waitFor(() => [...e2e.lastReply().querySelectorAll(".status-line")].some((l) => l.textContent.trim() === "请求失败"), "请求失败 on the retried reply");
  const page = document.querySelector(".desktop-shell").textContent;
  if (/jsonrpc error|-32601|method not found/.test(page)) throw new Error("the page shows kyn-core's raw error");
  await e2e.shot("retry-unsupported");
});
