// Page side of bench/delta_flood_webkit.py: kyn-gui runs it in its page after each
// load (KYN_GUI_TEST_SCRIPT), preceded by `const BENCH = {...}` from the driver.
// It sends one message, then watches every animation frame until the flood's last
// delta is visible in the transcript, and reports on the console:
//   BENCH: transcript <ms>      first message on screen, ms after navigation start
//   BENCH: shown <epoch ms>      the flood's last delta is visible
//   BENCH: batches ...          the desktop's event batches while it streamed
//   BENCH: kinds ...            the events they held by name, and those of the longest one
//   BENCH: frames <n> <max gap> <p99 gap> <gaps over two frames>
//   BENCH: work ...             what the frames were made of, median, mean and the worst
//   BENCH: long <epoch ms>:<ms> ...  each gap over two frames: when it began and how long
//   BENCH: after <max gap>      the longest frame gap in the seconds after the reply finished
(() => {
  if (window.__kynBench) return;
  window.__kynBench = true;
  const log = (text) => console.log("BENCH: " + text);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waitFor = async (test, what, limitMs = 60000) => {
    const end = Date.now() + limitMs;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await sleep(10);
    }
  };
  // Each frame: when its callbacks began, how long the page's callbacks ran, the
  // style and layout they left (forced right after them), and when the frame's
  // rendering was through (a message posted from the frame runs after its paint).
  const frames = [];
  const work = []; // [start, page script ms, layout ms, end, moved]
  const raf = window.requestAnimationFrame.bind(window);
  let cur = null;
  window.requestAnimationFrame = (cb) =>
    raf((t) => {
      const a = performance.now();
      try {
        return cb(t);
      } finally {
        const b = performance.now();
        document.documentElement.getBoundingClientRect();
        if (cur) {
          cur[1] += b - a;
          cur[2] += performance.now() - b;
        }
      }
    });
  const ends = new MessageChannel();
  // After each frame: whether the transcript scrolled or its scroll height changed
  // (either repaints the whole view in WebKit's non-composited mode).
  let view = [0, 0];
  ends.port1.onmessage = (e) => {
    const w = work[e.data];
    if (!w) return;
    w[3] = performance.now();
    const t = document.querySelector(".transcript");
    const now = t ? [t.scrollTop, t.scrollHeight] : [0, 0];
    w[4] = (now[0] !== view[0] ? "s" : "") + (now[1] !== view[1] ? "h" : "");
    view = now;
  };
  const tick = (t) => {
    frames.push(t);
    cur = [performance.now(), 0, 0, 0];
    work.push(cur);
    ends.port2.postMessage(work.length - 1);
    raf(tick);
  };
  raf(tick);

  // Batches of events from the desktop: when they came, how many, how long they ran,
  // and the names they held.
  const batches = [];
  const w = window._wails;
  if (w && typeof w.dispatchEvents === "function") {
    const dispatch = w.dispatchEvents.bind(w);
    w.dispatchEvents = (list) => {
      const t0 = performance.now();
      try {
        return dispatch(list);
      } finally {
        const names = {};
        for (const ev of list) {
          const n = String((ev && ev.name) || "").replace(/^kyn:bridge:/, "");
          names[n] = (names[n] || 0) + 1;
        }
        batches.push([t0, list.length, performance.now() - t0, Date.now(), names]);
      }
    };
  }

  const gaps = (from, to) => {
    const out = [];
    for (let i = 1; i < frames.length; i++) if (frames[i] > from && frames[i] <= to) out.push(frames[i] - frames[i - 1]);
    return out.sort((a, b) => a - b);
  };

  // What the longest gaps between frames were made of: the gap, the rendering of the
  // frame that began it (page script / style and layout / the rest, mostly paint),
  // the desktop's event batches that ran in it, and what is left (other tasks, or
  // the process waiting for a processor), marked s when the frame scrolled the
  // transcript and h when it changed its scroll height, and the events other than
  // deltas that it rendered; how many frames scrolled or changed the height,
  // and the medians and means over all gaps.
  const breakdown = (from, to) => {
    const rows = [];
    for (let i = 1; i < work.length; i++) {
      const w = work[i];
      if (w[0] <= from || w[0] > to) continue;
      const prev = work[i - 1];
      const inGap = batches.filter((b) => b[0] >= prev[0] && b[0] < w[0]);
      const ev = inGap.reduce((a, b) => a + b[2], 0);
      // What the frame that began the gap rendered came in the gap before it.
      const since = i > 1 ? work[i - 2][0] : 0;
      const rendered = batches.filter((b) => b[0] >= since && b[0] < prev[0]);
      const other = new Set(rendered.flatMap((b) => Object.keys(b[4]).filter((n) => n !== "conversation-delta")));
      if (!prev[3]) continue;
      const gap = w[0] - prev[0];
      const paint = prev[3] - prev[0] - prev[1] - prev[2];
      rows.push([gap, prev[1], prev[2], paint, ev, gap - (prev[3] - prev[0]) - ev, prev[4] + [...other].map((n) => "+" + n).join("")]);
    }
    const f = (r) => r.slice(0, 6).map((x) => x.toFixed(0)).join("/") + (r[6] || "");
    const med = (k) => {
      const v = rows.map((r) => r[k]).sort((a, b) => a - b);
      return v.length ? v[v.length >> 1] : 0;
    };
    const worst = [...rows].sort((a, b) => b[0] - a[0]).slice(0, 6);
    const mean = (k) => rows.reduce((a, r) => a + r[k], 0) / Math.max(1, rows.length);
    const moved = rows.filter((r) => /^[sh]/.test(r[6])).length;
    return (
      `moved ${moved} of ${rows.length} ` +
      `gap/script/layout/paint/events/other median ${f([0, 1, 2, 3, 4, 5].map(med))} ` +
      `mean ${f([0, 1, 2, 3, 4, 5].map(mean))} worst ${worst.map(f).join(" ")}`
    );
  };

  // The flood's last text inside the transcript's visible area.
  const markerShown = () => {
    const item = document.querySelector(`[data-item-id="${BENCH.itemId}"]`);
    if (!item) return false;
    const md = item.querySelector(".markdown") || item;
    const last = md.lastElementChild || md;
    if (!(last.textContent || "").includes(BENCH.marker)) return false;
    const view = item.closest(".transcript");
    if (!view) return false;
    const r = last.getBoundingClientRect();
    const v = view.getBoundingClientRect();
    return r.bottom <= v.bottom + 2 && r.bottom > v.top;
  };

  // A line every few seconds while it waits, so a stuck run shows whether the page
  // still runs and whether events still come.
  const beat = setInterval(() => {
    const item = document.querySelector(`[data-item-id="${BENCH.itemId}"]`);
    log(`beat frames ${frames.length} batches ${batches.length} text ${(item && item.textContent.length) || 0}`);
  }, 5000);

  (async () => {
    if (BENCH.seeded) await waitFor(() => document.querySelector("article.message"), "the transcript");
    log("transcript " + performance.now().toFixed(0));
    const input = await waitFor(() => document.querySelector("textarea.composer__input"), "the composer");
    input.focus();
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setValue.call(input, "flood");
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const send = await waitFor(() => {
      const b = document.querySelector("button.composer__send");
      return b && !b.disabled ? b : null;
    }, "an enabled send button");
    send.click();

    await waitFor(() => document.querySelector(`[data-item-id="${BENCH.itemId}"]`), "the streamed item", 30000);
    const started = performance.now();
    let shownAt = 0;
    await new Promise((resolve, reject) => {
      const limit = Date.now() + BENCH.limitMs;
      const check = () => {
        if (markerShown()) {
          shownAt = performance.now();
          log("shown " + Date.now());
          return resolve();
        }
        if (Date.now() > limit) return reject(new Error("the last delta never showed"));
        requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    const g = gaps(started, shownAt);
    const p99 = g.length ? g[Math.min(g.length - 1, Math.floor(g.length * 0.99))] : 0;
    const max = g.length ? g[g.length - 1] : 0;
    const frameMs = 1000 / 60;
    const during = batches.filter((b) => b[0] >= started && b[0] <= shownAt);
    const ran = during.map((b) => b[2]).sort((a, b) => a - b);
    const kinds = {};
    let longest = null;
    for (const b of during) {
      for (const [n, c] of Object.entries(b[4])) kinds[n] = (kinds[n] || 0) + c;
      if (!longest || b[2] > longest[2]) longest = b;
    }
    const list = (o) => Object.entries(o).map(([n, c]) => `${n}=${c}`).join(",") || "-";
    log(`kinds ${list(kinds)} longest-held ${longest ? list(longest[4]) : "-"}`);
    log(
      `batches ${during.length} events ${during.reduce((a, b) => a + b[1], 0)} longest ${(ran[ran.length - 1] || 0).toFixed(1)} ms ` +
        `in all ${ran.reduce((a, b) => a + b, 0).toFixed(0)} ms last-at ${during.length ? during[during.length - 1][3] : 0}`,
    );
    log(`frames ${g.length} ${max.toFixed(1)} ${p99.toFixed(1)} ${g.filter((x) => x > 2 * frameMs + 1).length}`);
    log("work " + breakdown(started, shownAt));
    // The long gaps on the wall clock, for the driver to lay beside how the processes ran.
    const long = [];
    for (let i = 1; i < frames.length; i++)
      if (frames[i] > started && frames[i] <= shownAt && frames[i] - frames[i - 1] > 2 * frameMs + 1)
        long.push(`${(performance.timeOrigin + frames[i - 1]).toFixed(1)}:${(frames[i] - frames[i - 1]).toFixed(1)}`);
    log("long " + (long.join(" ") || "-"));
    // The reply finishes a little later; its final render is watched on its own.
    await waitFor(() => document.querySelector(`[data-item-id="${BENCH.itemId}"]`)?.closest("article")?.dataset.state !== "streaming", "the finished reply", 30000);
    const done = performance.now();
    await sleep(2000);
    const after = gaps(done, performance.now());
    log(`after ${(after.length ? after[after.length - 1] : 0).toFixed(1)}`);
  })()
    .catch((err) => log("failed: " + (err && err.message ? err.message : err)))
    .finally(() => clearInterval(beat));
})();
