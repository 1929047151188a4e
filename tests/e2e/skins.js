// The skin gallery: open the settings page, preview a built-in skin with a wallpaper,
// and read its wallpaper through the theme asset route.
e2e.run("skins", async () => {
  const settings = await e2e.waitFor(
    () => [...document.querySelectorAll(".sidebar-panel__pages button")].find((b) => b.textContent.trim() === "设置"),
    "the settings button",
  );
  settings.click();
  await e2e.click('.settings-nav button[data-section="appearance"]', "the appearance section");
  const card = await e2e.waitFor(() => document.querySelector('.skin-card[data-skin-id="kyn.noir"] .skin-card__choose'), "the built-in skin cards");
  const builtins = [...document.querySelectorAll(".skin-card")].filter((c) => c.textContent.includes("内置 · "));
  if (builtins.length !== 7) throw new Error("expected the 7 built-in skins, saw " + builtins.length);
  if (document.documentElement.hasAttribute("data-theme-skin")) throw new Error("a skin is applied before any pick");
  await e2e.shot("before");

  // A shell update may have drawn the cards anew meanwhile: click the one on the page now.
  (document.querySelector('.skin-card[data-skin-id="kyn.noir"] .skin-card__choose') || card).click();
  await e2e.waitFor(() => document.documentElement.getAttribute("data-theme-skin") === "kyn.noir", "the skin applied");
  const canvas = document.querySelector(".chat-canvas");
  const image = getComputedStyle(canvas).backgroundImage;
  const m = /url\("?([^")]+)"?\)/.exec(image);
  if (!m || !m[1].includes("/kyn/theme-asset?path=")) throw new Error("no wallpaper on the canvas: " + image);
  const reply = await fetch(m[1]);
  const type = reply.headers.get("Content-Type") || "";
  const bytes = new Uint8Array(await reply.arrayBuffer());
  if (reply.status !== 200 || type !== "image/png" || bytes[1] !== 0x50) {
    throw new Error("the wallpaper was not served: " + reply.status + " " + type);
  }
  const head = await fetch(m[1], { method: "HEAD" });
  if (head.status !== 405) throw new Error("HEAD answered " + head.status);
  await e2e.shot("after");
});
