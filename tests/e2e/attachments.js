// Attachments: the harness drags two files onto the composer from another window, puts a
// copied file on the clipboard and picks a picture in the attachment dialog; the page sees
// the drag hooks and the pills in order, opens the pills (pictures from outside the
// workspace and a text file open in the preview panel), and checks the sent message's chips.
e2e.run("attachments", async () => {
  const hooks = [];
  const rt = await e2e.waitFor(() => window._wails, "the page runtime");
  for (const name of ["handleDragEnter", "handleDragOver", "handleDragLeave"]) {
    const original = rt[name];
    rt[name] = (...args) => {
      if (hooks[hooks.length - 1] !== name) hooks.push(name);
      return original && original(...args);
    };
  }
  // The input's middle: a text drop lands in what is under the point, and the input is
  // inside the form's drop target for files.
  const composer = await e2e.waitFor(() => document.querySelector("form.composer textarea.composer__input"), "the composer");
  const r = composer.getBoundingClientRect();
  e2e.log(`composer at ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
  // A text drag stays the page's: the text lands in the input, no drag hook runs.
  const input = document.querySelector("textarea.composer__input");
  await e2e.waitFor(() => input.value.includes("dragged words"), "the dragged text in the input", 60000);
  if (hooks.length) throw new Error("a text drag called the file-drop hooks: " + JSON.stringify(hooks));
  e2e.log("text drop kept by the page");
  input.value = "";
  input.dispatchEvent(new Event("input", { bubbles: true }));
  const pills = () => [...document.querySelectorAll(".attachment-pill")].map((p) => p.dataset.path);
  await e2e.waitFor(() => pills().length === 2, "two dropped pills", 60000);
  if (!hooks.includes("handleDragEnter") || !hooks.includes("handleDragOver"))
    throw new Error("drag hooks not called: " + JSON.stringify(hooks));
  const names = pills().map((p) => p.split("/").pop());
  if (names.join(",") !== "shot.png,notes.md") throw new Error("dropped pills in wrong order: " + names);
  e2e.log("dropped: " + names.join(", ") + "; hooks: " + hooks.join(" "));
  await e2e.shot("composer");
  // A paste that carries file URLs asks the desktop for the copied files.
  const dt = new DataTransfer();
  dt.setData("text/uri-list", "file:///nowhere");
  const ev = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(ev, "clipboardData", { value: dt });
  document.querySelector("textarea.composer__input").dispatchEvent(ev);
  await e2e.waitFor(() => pills().length === 3, "the pasted pill", 30000);
  e2e.log("pasted: " + pills()[2]);
  const pill = (name) => document.querySelector(`.attachment-pill[data-path$="/${name}"] .attachment-pill__open`);
  const panelText = () => document.querySelector(".preview-view")?.textContent || "";
  const noPreviewFault = (what) => {
    const t = panelText();
    if (/outside|roots|只能预览|加载失败|预览失败/.test(t)) throw new Error(what + " preview failed: " + t.slice(0, 200));
  };
  // Both pictures lie outside the workspace.
  const open = pill("shot.png");
  const b = open.getBoundingClientRect();
  e2e.log(`hover at ${Math.round(b.left + b.width / 2)} ${Math.round(b.top + b.height / 2)}`);
  const card = await e2e.waitFor(() => document.querySelector(".attachment-hover img"), "the hover card", 30000);
  await e2e.waitFor(() => card.complete && card.naturalWidth > 0, "the hover image", 30000);
  e2e.log("hover card shown above: " + (document.querySelector(".attachment-hover").getBoundingClientRect().bottom <= b.top));
  await e2e.waitFor(() => !document.querySelector(".attachment-hover"), "the hover card to go", 30000);

  const shownImage = async (name) => {
    const img = await e2e.waitFor(() => {
      noPreviewFault(name);
      const i = document.querySelector(".preview-image img");
      return i && decodeURIComponent(i.getAttribute("src")).includes(name) && i.complete && i.naturalWidth > 0 ? i : null;
    }, "the preview of " + name, 30000);
    e2e.log("image shown " + img.naturalWidth + "x" + img.naturalHeight + " from " + img.getAttribute("src").split("?")[0]);
  };
  // The pills are clicked with the real pointer: after a drop the page takes clicks again.
  await e2e.point("shot-pill", () => pill("shot.png"), "the shot.png pill");
  await shownImage("shot.png");
  await e2e.shot("preview");

  // A text attachment's pill opens the file.
  await e2e.point("notes-pill", () => pill("notes.md"), "the notes.md pill");
  await e2e.waitFor(() => {
    noPreviewFault("notes.md");
    return panelText().includes("Dropped from the file manager.");
  }, "the text preview", 30000);
  e2e.log("text shown: notes.md");
  await e2e.shot("text-preview");

  // 添加附件: the harness picks a picture in the desktop's dialog.
  await e2e.click("button.composer__attach", "the 添加附件 button");
  const picked = await e2e.waitFor(() => pill("attach-sample.png"), "the picked pill", 60000);
  e2e.log("picked: " + picked.closest(".attachment-pill").dataset.path);
  await e2e.point("picked-pill", () => pill("attach-sample.png"), "the picked pill");
  await shownImage("attach-sample.png");
  await e2e.shot("picked-preview");

  // Sent with the message, the files come back as its chips, named as the user knows
  // them (the pictures were copied into the workspace under numbered names) and on the
  // message's side.
  await e2e.click("button.composer__send", "the send button");
  const chips = await e2e.waitFor(() => {
    const c = [...document.querySelectorAll("article.message--user .attachment-chip")];
    return c.length === 4 ? c : null;
  }, "the sent message's chips", 30000);
  const chipNames = chips.map((c) => c.textContent.trim());
  if (chipNames.join(",") !== "shot.png,notes.md,copied.txt,attach-sample.png") throw new Error("the chips read " + JSON.stringify(chipNames));
  if (!chips.every((c) => c.querySelector("button"))) throw new Error("a chip cannot be opened");
  const stored = chips.map((c) => c.title);
  if (!stored.some((p) => /\/\.kyn\/attachments\/.+attach-sample\.png$/.test(p) && !p.endsWith("/attach-sample.png")))
    throw new Error("the picked picture was not sent as a copy in the workspace: " + JSON.stringify(stored));
  const article = chips[0].closest("article.message--user");
  const bubble = article.querySelector(".markdown").getBoundingClientRect();
  const list = article.querySelector(".attachments").getBoundingClientRect();
  const lastChip = chips[chips.length - 1].getBoundingClientRect();
  if (Math.abs(lastChip.right - bubble.right) > 4 || lastChip.right > list.right + 1)
    throw new Error(`the chips end at ${lastChip.right}, the message at ${bubble.right}`);
  // Sent without words: the bubble is in the page's language, not the fixed English prompt
  // kyn-core is given.
  const said = article.querySelector(".markdown").textContent.trim();
  if (said !== "读取并处理这些附件。") throw new Error("the message of files alone reads " + JSON.stringify(said));
  e2e.log("sent chips: " + chipNames.join(", "));
  await e2e.shot("sent");
});
