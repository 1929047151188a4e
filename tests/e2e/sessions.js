// The session list and the workspace's context menu as a user meets them, with the test
// script's real pointer (x_click) where the fault needs one: a chat with the demo, the
// git views over the workspace's own repository, the context menu's items, the archived
// chats beside the session list and a restored chat with its messages.
e2e.run("sessions", async () => {
  const text = (el) => (el?.textContent || "").replace(/\s+/g, " ").trim();
  // The page is still the app: no start failure screen, no view that gave up.
  const survived = (after) => {
    if (document.querySelector(".boot-failure")) throw new Error(`the page was replaced after ${after}: ` + text(document.body));
    if (!document.querySelector(".desktop-shell .sidebar-panel")) throw new Error(`the app is gone after ${after}`);
    const failed = document.querySelector("[data-failed-view], .view-boundary__alert");
    if (failed) throw new Error(`a view failed after ${after}: ` + text(failed));
  };
  const sessionTitles = () => [...document.querySelectorAll(".session-list .session")].map((s) => text(s.querySelector(".session__title")));

  // A turn with the demo.
  await e2e.send("hello from the sessions test");
  await e2e.reply("hello from the sessions test");

  // The workspace is the only one, kyn-core's default: it cannot be removed, so 移除 is not offered.
  if (document.querySelector(".session-panel__remove")) throw new Error("移除 is offered for the default workspace");

  // The git views describe the workspace's own repository: its changed and new file.
  await e2e.click(".git-badge__chip", "the git badge");
  const files = await e2e.waitFor(() => {
    const paths = [...document.querySelectorAll(".git-card__files .git-path")].map(text);
    return paths.length === 2 ? paths : null;
  }, "two changed files in the git card", 30000);
  if (files.join(",") !== "tracked.txt,untracked.txt") throw new Error("the git card lists " + JSON.stringify(files));
  await e2e.click("button.git-menu__chip", "the git menu");
  const counts = await e2e.waitFor(() => text(document.querySelector(".git-repo__counts")), "the repository card", 30000);
  if (!counts.startsWith("2 改动")) throw new Error("the repository card reads " + counts);
  e2e.log("git views: " + text(document.querySelector(".git-card__files")) + " | " + text(document.querySelector(".git-repo")));
  await e2e.shot("git");
  document.querySelector("button.git-menu__chip").click();
  document.querySelector(".git-badge__chip").click();

  // The workspace group's context menu, opened and used with the real pointer.
  const group = () => document.querySelector(".ws-group.active");
  const item = (label) => () => [...document.querySelectorAll(".ws-context button")].find((b) => text(b).startsWith(label));
  await e2e.point("group-reveal", group, "the workspace group");
  await e2e.point("reveal", item("在文件管理器中显示"), "在文件管理器中显示");
  await e2e.waitFor(() => !document.querySelector(".ws-context"), "the menu to close");
  survived("在文件管理器中显示");

  const before = sessionTitles();
  await e2e.point("group-new", group, "the workspace group");
  await e2e.point("new-here", item("在此新建对话"), "在此新建对话");
  // The new chat is listed, marked and shown.
  await e2e.waitFor(() => sessionTitles().length === before.length + 1 && e2e.viewed() && e2e.heading() === "新对话", "the new chat shown");
  survived("在此新建对话");

  await e2e.point("group-archive", group, "the workspace group");
  await e2e.point("archive-all", item("归档全部对话（"), "归档全部对话");
  await e2e.waitFor(() => !sessionTitles().includes("欢迎使用 KYN Agent"), "the chats archived", 30000);
  survived("归档全部对话");
  e2e.log("sessions after archiving: " + JSON.stringify(sessionTitles()));
  await e2e.shot("archived-all");

  // The archived chats are beside the session list; the chat restored from there opens
  // with its messages.
  await e2e.point("archived-entry", ".session-panel__archived", "the archived chats' entry");
  const card = () => [...document.querySelectorAll('[data-list="archived"] .cap-card')].find((c) => text(c).includes("欢迎使用 KYN Agent"));
  await e2e.waitFor(card, "the archived chat", 30000);
  await e2e.point("restore", () => card()?.querySelector("button"), "恢复");
  await e2e.waitFor(
    () => e2e.heading() === "欢迎使用 KYN Agent" && e2e.messages("user").some((m) => text(m).includes("hello from the sessions test")),
    "the restored chat with its messages",
    30000,
  );
  const replies = e2e.messages("assistant").map(text);
  if (!replies.some((t) => t.includes("hello from the sessions test"))) throw new Error("the reply is missing: " + JSON.stringify(replies));
  if (!sessionTitles().includes("欢迎使用 KYN Agent")) throw new Error("the restored chat is not listed: " + JSON.stringify(sessionTitles()));
  survived("restoring");
  await e2e.shot("restored");
});
