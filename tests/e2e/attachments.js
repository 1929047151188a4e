// Attachments: the harness drags two files onto the composer from another window and
// puts a copied file on the clipboard; the page sees the drag hooks, the pills in
// order, and opens the image pill in the preview panel.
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
  e2e.log("screenshot composer");
  await e2e.sleep(1200);
  // A paste that carries file URLs asks the desktop for the copied files.
  const dt = new DataTransfer();
  dt.setData("text/uri-list", "file:///nowhere");
  const ev = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(ev, "clipboardData", { value: dt });
  document.querySelector("textarea.composer__input").dispatchEvent(ev);
  await e2e.waitFor(() => pills().length === 3, "the pasted pill", 30000);
  e2e.log("pasted: " + pills()[2]);
  const open = document.querySelector('.attachment-pill[data-path$="shot.png"] .attachment-pill__open');
  const b = open.getBoundingClientRect();
  e2e.log(`hover at ${Math.round(b.left + b.width / 2)} ${Math.round(b.top + b.height / 2)}`);
  const card = await e2e.waitFor(() => document.querySelector(".attachment-hover img"), "the hover card", 30000);
  await e2e.waitFor(() => card.complete && card.naturalWidth > 0, "the hover image", 30000);
  e2e.log("hover card shown above: " + (document.querySelector(".attachment-hover").getBoundingClientRect().bottom <= b.top));
  open.click();
  const img = await e2e.waitFor(() => document.querySelector(".preview-image img"), "the image preview", 30000);
  await e2e.waitFor(() => img.complete && img.naturalWidth > 0, "the image to load", 30000);
  e2e.log("image shown " + img.naturalWidth + "x" + img.naturalHeight + " from " + img.getAttribute("src").split("?")[0]);
  e2e.log("screenshot preview");
  await e2e.sleep(1500);
  // Sent with the message, the files come back as its chips.
  document.querySelector("button.composer__send:not([disabled])").click();
  const chips = await e2e.waitFor(() => {
    const c = [...document.querySelectorAll("article.message--user .attachment-chip")];
    return c.length === 3 ? c : null;
  }, "the sent message's chips", 30000);
  if (!chips[0].querySelector("button")) throw new Error("the image chip cannot be opened");
  e2e.log("sent chips: " + chips.map((c) => c.textContent.trim()).join(", "));
});
