// First run: a plain message streams in, then a message that needs an approval, then a
// message with a fenced code block.
e2e.run("phase1", async () => {
  // The window's frame is in place while the app's module loads and compiles; the app's first
  // render takes its place. Whether the engine paints the frame before the app is ready is
  // the engine's timing: a starved web process paints the app first, and the window was never
  // blank for it either. So the order of the marks is checked, and the paint only told.
  await e2e.waitFor(() => document.querySelector("textarea.composer__input"), "the composer");
  const mark = (name) => performance.getEntriesByName(name)[0]?.startTime;
  const frame = mark("kyn:boot-frame");
  const app = mark("kyn:app-rendered");
  const paint = mark("first-contentful-paint");
  if (!(frame < app) || paint === undefined) {
    throw new Error("the window's frame was not in place before the app: " + JSON.stringify({ frame, paint, app }));
  }
  if (document.querySelector("#root [aria-busy]") || document.querySelectorAll("#root > .desktop-shell").length !== 1) {
    throw new Error("the app did not take the frame's place: " + document.getElementById("root").innerHTML.slice(0, 200));
  }
  e2e.log(paint < app ? "window frame painted " + Math.round(app - paint) + " ms before the app"
                      : "first paint " + Math.round(paint - app) + " ms after the app's render");

  // The demo holds the rest of this reply until the test script has read the line below, so
  // a busy app cannot hand the page the whole reply at once.
  await e2e.send("hello from the end to end test");
  await e2e.waitFor(() => {
    return e2e.messages("assistant").some((a) => {
      const t = a.textContent || "";
      return t.includes("hello") && !t.includes("hello from the end to end test");
    });
  }, "part of the streamed reply");
  e2e.log("reply shown in part");
  await e2e.reply("hello from the end to end test");
  e2e.log("reply streamed");
  await e2e.shot("finished");

  await e2e.send("please approve this echo");
  await e2e.waitFor(() => document.querySelector("section.prompt-card"), "the approval card");
  e2e.log("approval pending");
  await e2e.shot("approval");
  const accept = await e2e.waitFor(() => {
    // Looked up afresh: the card may have been drawn again since it appeared.
    const b = document.querySelector('section.prompt-card button[data-decision="accept"]');
    return b && !b.disabled ? b : null;
  }, "the accept button");
  accept.click();
  await e2e.reply("please approve this echo");
  await e2e.waitFor(() => !document.querySelector("section.prompt-card"), "the approval card to close");
  e2e.log("approval answered");

  // A fenced block is highlighted in the running app, by the highlighter's worker,
  // which loads over the app's scheme (without it the page would do it itself).
  const workers = [];
  const RealWorker = window.Worker;
  window.Worker = class extends RealWorker {
    constructor(url, options) {
      super(url, options);
      const seen = { url: String(url), answers: 0 };
      workers.push(seen);
      this.addEventListener("message", () => seen.answers++);
    }
  };
  await e2e.send("```ts\nconst x: number = 1;\n```");
  const code = await e2e.waitFor(() => {
    const pre = e2e.messages("user").pop()?.querySelector('pre.shiki[data-highlighted="typescript"]');
    return pre && pre.textContent === "const x: number = 1;" ? pre : null;
  }, "the highlighted code block");
  const colours = new Set([...code.querySelectorAll("span[style]")].map((s) => /--shiki-dark:([^;]+)/.exec(s.getAttribute("style"))?.[1]));
  if (colours.size < 3) throw new Error("the code block has only " + colours.size + " colours");
  if (!workers.some((w) => /highlight_worker/.test(w.url) && w.answers > 0)) {
    throw new Error("no highlight worker answered: " + JSON.stringify(workers));
  }
  await e2e.reply("number = 1;");
  e2e.log("code highlighted");
  // The workspace is a new user's plain folder, no repository: no branch in the title bar.
  const repos = await e2e.waitFor(() => document.querySelector(".git-menu__label"), "the repository menu");
  if (repos.textContent.trim() !== "无 Git 仓库") throw new Error("a plain folder's repository menu reads " + repos.textContent.trim());
  const badge = document.querySelector(".git-badge");
  if (badge) throw new Error("a plain folder shows a branch: " + badge.textContent.trim());
});
