#!/usr/bin/env python3
"""Footprint and first paint of kyn-gui against a Chromium app window.

Both show the same built front end in one Xvfb, one at a time, in interleaved rounds:
  kyn-gui     with kyn-core-fake --demo, in the environment scripts/run gives (WebKit's
              compositing left as it is, unless --compositing-off);
  chromium    Debian's chromium --app on the same dist folder, served from 127.0.0.1.
Per run and as medians it prints:
  first paint     time from exec until the page's first contentful paint, as the
                  page's own Paint Timing reports it (the same probe script in both);
  app shown       time from exec until the app's first render (the page's mark
                  "kyn:app-rendered"; the first paint is the window's frame before it);
  first snapshot  (kyn-gui) until the log line gui.first_snapshot_emitted;
  PSS             the sum over every process of the program (kyn-core-fake apart),
                  --settle seconds after the first paint;
  anon            the same processes' anonymous memory (heaps, JavaScript, stacks):
                  unlike PSS it does not move with how many other WebKit or Chromium
                  processes share the library pages, so builds compare on a busy machine;
  unique          the pages the program's processes hold, each page counted once however
                  many of them map it (from /proc/PID/pagemap; needs root): what the
                  program occupies, whatever else runs; the idle goal compares it with the
                  bare window's (kyn-gui at most 10 MB above it);
and the ratios kyn-gui / chromium against the goals. With --bare, a bare WebKitGTK window
(bench/bare_webkit_window.c, built here with cc) shows the same page from the same server
as chromium does, in the same rounds: the engine's own cost, under which kyn-gui cannot go. Other kyn-gui builds given with
--also (say, the one before a change) run in the same rounds, so that a change's gain
is read from one period of the machine's load. With --unprobed, the --gui build is also started
without the probe script, as a user starts it, in the same rounds: memory only, read --settle
seconds after its page's own state load (the log line gui_startup.py waits on), to see whether
the probe changes what is measured.

Measured (release build with the translator's tables made on first use, --bare --rounds 4, with
--also head=the build before it, both copied under /tmp, cores 2-7 of 8, load average 0.0 at the start
and 0.3 at the end, medians): kyn-gui idle unique 268.9 MB (268.5 to 269.2 in every round) against
head's 270.5 (270.5 to 270.7; -1.6 MB) and the bare window's 257.1 (+11.8 MB; goal +10, not met). An
earlier run of the same builds with --mappings 12 (load 3.6 falling to 0.7): 269.2 against 270.4, bare
256.7 (+12.5). Each page made the translator's two maps of some 1,500 texts, the back end's table read
out of its C++ source and the 87 English-to-Chinese rules as it loaded; a page in Chinese whose views
write Chinese needs none of them (the main page's start makes ten lookups, all of Chinese texts, and
the pet's page none), so they are made on the first lookup that does. The bare window shows the same
dist, so it gains on its one page too (about 258.0 -> 257.1 here): like for like, kyn-gui gains only
its second page's share. With every dictionary and rule left out of a build (not shipped, an upper
bound), kyn-gui fell 4.3 MB and the bare window 3.1 MB (release -O2 builds, 3 rounds): the rest is the
dictionaries' JSON read as each page loads. Page loaded state 806 against 830 ms and first snapshot
263 against 269 ms (gui_startup.py --runs 12, interleaved, load 0.6).
Measured (release build with the three changes below, --bare --rounds 4 --mappings 12, with --also
order=the build with the first two and head=the build before all three, all copied under /tmp, cores 2-7
of 8, load average 0.7 at the start and 0.4 at the end, medians): kyn-gui idle unique 270.6 MB (270.5 to
270.7 in every round) against the bare window's 258.1 (+12.5 MB; goal +10, not met), order 271.5, head
272.2. The bare window shows the built dist, so its page has the third change too: like for like, the
change shows only where kyn-gui's pages differ from it (the pet's page). First paint 671 against 768 ms
(0.87x). The changes: the start-up list taken again with a workspace open (284 functions more: the
workspace's use and its call to kyn-core) and the start's embedded files (the page, what it names, what
its entry preloads: 0.7 MB) placed ahead of the rest; 18 s after start, the resident text outside the
start-up section went from 908 to 292 kB and the embedded files' from 1,012 to 696 kB, kyn-gui's own
file pages 5.3 -> 4.6 MB here. Third, the dictionaries shipped as JSON texts instead of object literals
of some 2,500 members, which every page compiled: in the bare window with a second view on the pet's
page of the same dist (4 rounds), the web process's anonymous pages 21.6-21.9 -> 20.9-21.7 MB; without
any dictionary they would be 18.7-19.0. What stays above the bare window: the pet's page (desktop
against inline, 3 rounds before these changes: +3.3 to +4.0 MB), OpenSSL (libcrypto alone maps 1.45 MB;
its first use, a SHA-256 digest, random bytes or curl's TLS set-up, 3.4 MB, and the start needs all
three: the update check runs at once, the account and the file versions hash at start), the times and
texts the page shows (ICU's time zones and break rules +1.2, fonts +0.9), against Mesa's -10 in the bare
window's UI process.
Measured (release build with both changes below, --bare --rounds 5 --mappings 30, with --also
start=the build before either, both copied under /tmp, cores 2-7 of 8, load average 1.4 at the start,
a desktop session on cores 0-1 beside it in the first two rounds, medians): kyn-gui idle unique
272.9 MB, from 272.7 to 273.6 in every round, against the bare window's 259.1 (+13.8 MB; goal +10, not
met) and the build before's 280.2 (277.3 to 281.3; -7.4 MB). Its own file pages 5.58 MB; cairo's
pool at the bare window's 4 MB in every round. First paint 747 against 800 ms (0.93x), the build
before 833 ms. Where the 13.8 MB lie: the web process's anonymous pages +11.4 (the pet's page, and
the main page running kyn-core's data where the bare one shows none), kyn-gui's own file pages +5.6,
libcrypto +3.4 (OpenSSL, started by the update check, the recording endpoint's token and the
account's and the file versions' digests), and rows under 1.3 MB each (ICU, fonts, curl's
libraries, the heaps); against them Mesa's -10.8 in all (the bare window's UI process loads it,
kyn-gui's does not; both web processes do) and JavaScriptCore's +0.1 (counted in kyn-gui's process).
Measured (release build, --bare --rounds 3 --mappings 25, with --also before=the same objects linked
without the start-up functions placed together, cores 2-7 of 8 shared with another build, load average
9.6 at the start, medians): kyn-gui idle unique 272.1 MB against the bare window's 259.6 MB (+12.6 MB;
goal +10, not met), the build before 280.6 MB (+21.0). kyn-gui's own file pages 5.09 MB against 9.80:
start-up and the idle window run about 3,700 of its functions (2.9 MB), which had been spread over all
8.9 MB of its text, and with the 64 KB the kernel maps around each page faulted in, 7.7 of it stayed
resident; placed together (scripts/startup-functions lists them, the link puts them in a section of
their own) 3.0 MB do. In the same kind of run alone (14 s after start, 3 runs each) the RelWithDebInfo
build that scripts/run starts: 5.2 -> 2.0 MB of text. The rest of the difference between the two
builds in these rounds is cairo's second 4 MB (below), in the build before's median and in none of
kyn-gui's rounds. First paint 711 against 791 ms (0.90x), the build before 703 ms.
Measured (RelWithDebInfo build, before the start-up functions were placed together, --bare --rounds 5 --mappings 40, with --also before=the build before the pet's
window view was made at start and inlinepet as below, both builds copied under /tmp, cores 4-7 of 8
shared with other builds, load average 0.0 at the start and 0.2 at the end, medians): kyn-gui idle
unique 273.8 MB, from 273.6 to 274.1 in every round, against the build before's 277.4 (273.9 in one
round, 277.2 to 277.6 in four), inlinepet's 270.0 and the bare window's 259.4 (+14.4 MB; goal +10,
not met). cairo's pool holds the bare window's 4 MB now (its row within 0.14 MB of the bare one, as
inlinepet's; the build before's 8.01 against 4.00). Started by hand 6 times each, alternated, read
14 s after the start (load 0.1 to 0.8): the build before's pool 8.2 MB in 3 runs and 4.1 in 3, now
4.1 MB in all 6, as with the pet inline. First paint 695 against 720 ms. In a first run (--rounds 3)
the build under test ran from its build folder and the build before from a copy under /tmp: its own
file pages 8.07 against 6.89 MB, the rest alike; compare builds from one place.
Measured (release build, --bare --unprobed --rounds 5 --mappings 30, with --also main=the build before
functions got sections of their own, cores 2-7 of 8 shared with other builds, load average 8.7 at the
start and 9.0 at the end, medians): kyn-gui idle unique 277.0 MB against the bare window's 255.5 MB
(+21.5 MB; goal +10, not met), the build before 278.1 MB (+22.6); without the probe 276.8 MB. Of that,
kyn-gui's own file pages 7.2 MB against the build before's 8.4: with the functions nothing calls dropped
at link time its text is 6.9 MB instead of 7.7, and start-up still runs code from all over it (the
kernel maps the 64 KB around each page it faults in). Between rounds the totals move by cairo's second
4 MB (273.3 MB in two of kyn-gui's five rounds, 274.7 in one of the build before's). First paint 808
against 811 ms (1.00x), the build before 833 ms.
JavaScriptCore without its optimising compiler, in a run of the same kind (--bare --rounds 5, load 6.4
at the start and 4.9 at the end; given with --also as a two-line script that exports JSC_useDFGJIT=0
and execs kyn-gui): 272.7 against 277.9 MB (-5.2: the web process's anonymous pages -2.8, its
JavaScriptCore code pages -2.7); JSC_useFTLJIT=0 alone 278.6 MB (the top tier never runs at idle). Not
kept: a reply streamed at 200 deltas a second for a minute (delta_flood_webkit.py --scenario steady,
7 runs each alternated with kyn-gui as it is, load 2 to 11) had 32 frame gaps over two frames against
16 and a p99 frame gap of 32 against 25 ms (medians; more such gaps in 6 of the 7 pairs), though a
reply into a session of 2,000 messages (--scenario long, 8 runs each alternated, load 6.5 to 8.6)
showed 155 against 178 ms after its last delta.
Before that (release build, --bare --unprobed --rounds 5 --mappings 30, cores 2-7 of 8 shared with
other builds, load average 6.8 at the start and 12.6 at the end, medians): kyn-gui idle unique
277.3 MB against the bare window's 255.8 MB (+21.5 MB; goal +10, not met); started without the probe,
277.4 MB: the probe does not move it. First paint 567 against 396 ms (1.43x; goal 1.10x, not met);
in a run just before (--bare --rounds 5, load 11.3 to 13.9) 278.2 against 255.6 MB (+22.5) and
574 against 769 ms (0.75x): the bare window's first paints spread from 384 to 874 ms over the two
runs, so neither reading of the paint goal stands. In an earlier run (--rounds 3, load 9.0 to 16.4,
274.8 against 255.5 MB), two variants of the same build, each given with --also as a two-line script
that sets it up and execs kyn-gui: "inlinepet" writes {"mode":"inline"} into the run's
.kyn/desktop-pet.json under $HOME and $KYN_DESKTOP_DATA_DIR first (the pet drawn inside the main
page, no window of its own), 270.0 MB; "nojit" exports JSC_useJIT=0, 259.4 MB.
Where the difference lies (--mappings, a page shared by processes counted in the first that maps it,
kyn-gui's own process first):
- the web process's anonymous pages +12.8 MB and its malloc heap +0.9 MB. The desktop pet's page
  (shown at start: a second document and JavaScript realm in the same process; its details page is
  made only when first wanted) is about 4.2 MB of it (inlinepet: +8.9). Most of the rest comes with
  the page that has kyn-core's data running more of its code (one run each, the web process's
  standard error read): over the first 10 s (JSC_reportBaselineCompileTimes=1 and
  JSC_reportDFGCompileTimes=1) 152 Baseline and 81 DFG compilations against the bare page's 87 and
  25, and after a full collection (JSC_logGC=1) a JavaScript heap of 7.4 MB against 3.9 (6.7 without
  the pet's page); both pages load the same chunks. Without the JIT the anonymous pages are +3.8 MB
  and JavaScriptCore's own code 4 MB fewer (nojit, -15.4 MB in all), but the JIT stays: a reply streamed into a session of 2,000 messages then shows 426 against 206 ms after
  its last delta, the longest frame gap 331 against 186 ms (delta_flood_webkit.py --scenario long,
  3 runs each alternated, load 20). One JIT compiler thread per tier, or tier-up thresholds 4 to 10
  times the default, changed nothing beyond the noise (2 or 3 runs each against as many without,
  the same unique-page count outside these rounds).
- kyn-gui's own binary +8.9 MB (+7.2 since the functions nothing calls are dropped, above);
  libcrypto, libssl, libcurl, GnuTLS, p11-kit and the rest of curl's libraries about +6 MB: linked
  into kyn-gui, so loaded whether or not a request is made. GnuTLS came only with libcurl's RTMP
  and LDAP libraries and initialised itself on load; kyn-gui now answers its load-time question
  (gui/gnutls_skip.cpp): GnuTLS 1.10 -> 0.35 MB, p11-kit 0.41 -> 0.35 (--bare --rounds 5 --mappings
  12, the same build with and without the answer preloaded, given with --also, load 31.0 at the
  start and 29.6 at the end; the totals 274.4 -> 274.0 MB, the web process's anonymous pages moving
  by as much between runs). OpenSSL's own initialisation, which the recording endpoint's token,
  the account's SHA-256 and libcurl's global initialisation each start, holds 1.9 MB of libcrypto
  (3.39 -> 1.48 MB with those calls stubbed, --rounds 3, load 22.5 to 26.6); kept: with a network,
  the update check's TLS at start needs that and more.
- fonts the page's text uses +1.3 MB (Noto Sans CJK regular and bold, DejaVu Sans Bold for bold Latin).
- cairo's X shared-memory pool in kyn-gui's own process: 8 MB against the bare window's 4 (+4.0 MB
  in the medians; the runs 3 to 4 MB lower in unique pages, 2 of 5 with the probe and 2 of 5 without
  it, hold 4). The second 4 MB of its one 64 MB pool comes with the desktop pet's own window: in
  another run (--bare --also inlinepet=... --rounds 5 --mappings 40, load 14.2 to 12.0) inlinepet's
  pool is the bare window's 4 MB (its row within 0.2 MB of the bare one) and its unique pages 271.1
  MB, from 270.8 to 271.5 in every round, against kyn-gui's 277.6 (275.0 to 279.2; the pool +4.0)
  and the bare window's 255.6. Not the probe: without it (--unprobed) the pool and the total are
  the same, and the test-script path only has WebKit print the page's console and runs the script
  in each window when its page is ready; it draws nothing.
  Why (gdb on shmget, XShmCreatePixmap and XFreePixmap in kyn-gui, about 20 runs): the pool is
  cairo's, made at the first upload of the main window's page (1280x820, 4.2 MB: 64 MB, handed out
  in power-of-two blocks, 8 MB for the whole window). Every upload's piece is freed at once, yet
  once a repaint in parts (995x728, 1280x610) has split the first 8 MB block, a repaint of the whole
  window takes the next one, with no piece in use and the X server caught up: freed halves are
  joined again only when no free block of the size asked is left. A view joining the web process
  (the pet's, even without its page, in a window never shown) has WebKit repaint the main page in
  full 40 to 100 ms later; made when the main page first asked for the pet, after its first
  repaints in parts, it put that repaint in the second block. Neither the pet window's depth-32
  visual nor its own first paint (71x68, the last upload of all) nor a round trip to the X server
  just before the full upload changed that. Mended: the pet's view is made as the pet service
  attaches, before the main window shows, and its page still loads when the pet is first to be
  seen (the first paragraph above).
- against that, Mesa and LLVM: the bare window's UI process loads them and kyn-gui's does not
  (-51 MB), while both web processes do (kyn's +39 MB): WebKit's web process aborts without an EGL
  display, so no environment setting can keep Mesa out of it.
- ICU in the web process +1.3 MB (its data +0.9, its i18n library +0.4): the page's clock reads the
  local hour and minute (at idle its only local-time calls), and JavaScriptCore asks ICU for the time
  zone's offset; one new Date().getHours() added to the bare page's probe touches the same 1.3 MB
  (2 runs each). A page has no local time without it.
The load stretches first paints.

Chromium is not part of kyn: this script installs it with apt-get when it is missing.
Without a display it re-runs itself under xvfb-run (and dbus-run-session).

  bench/footprint_vs_chromium.py [--gui PATH] [--core PATH] [--dist DIR] [--rounds N]
                                 [--settle S] [--compositing-off] [--also NAME=PATH ...] [--unprobed] [--bare]
                                 [--mappings N]
"""
import argparse
import concurrent.futures
import functools
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_startup import children_of, memory_kb  # noqa: E402

MARK = "KYN_BENCH_FIRST_PAINT"
APP_MARK = "KYN_BENCH_APP_RENDERED"
# A build from before the page marked its first render never reports it.
APP_WAIT_S = 10
# The page's first contentful paint (Paint Timing, which both engines implement) as
# wall-clock milliseconds; buffered, so it does not matter when the probe runs.
# kyn-gui prints the page's console; for chromium the probe reports to the server.
PROBE = """
(() => {
  const report = (label, path, e) => {
    const text = label + " " + (performance.timeOrigin + e.startTime).toFixed(1);
    console.log(text);
    if (!window.webkit) fetch(path, {method: "POST", body: text, keepalive: true});
  };
  const watch = (type, name, label, path) =>
    new PerformanceObserver((list, observer) => {
      for (const e of list.getEntries()) {
        if (e.name !== name) continue;
        observer.disconnect();
        report(label, path, e);
      }
    }).observe({type, buffered: true});
  watch("paint", "first-contentful-paint", "%s", "/__kyn_bench_painted");
  watch("mark", "kyn:app-rendered", "%s", "/__kyn_bench_app");
})();
""" % (MARK, APP_MARK)


def paint_time(text, mark=MARK):
    """Wall-clock seconds of the paint (or with APP_MARK, the app's render) a probe line reports."""
    return float(text.split(mark, 1)[1].split()[0]) / 1000


def read_probe(stream, painted, at, app):
    """Reads a WebKit program's console (all of it, so that a chatty page never blocks
    on a full pipe), noting the probe's first paint and app lines."""
    for line in stream:
        if APP_MARK in line and not app:
            app.append(paint_time(line, APP_MARK))
        elif MARK in line and not painted.is_set():
            at.append(paint_time(line))
            painted.set()


def settle_after(painted_mono, settle):
    """Sleeps until `settle` seconds after the first paint: every program's memory is read
    at the same time after it, whether or not (or when) its page marked the app shown."""
    time.sleep(max(0.0, painted_mono + settle - time.monotonic()))


def wait_app(app, wall0, deadline):
    """Milliseconds from `wall0` to the app's first render, or NaN when the page never marked it."""
    while not app and time.monotonic() < deadline:
        time.sleep(0.005)
    return (app[0] - wall0) * 1000 if app else float("nan")


GOALS = {"pss_ratio": 0.6, "pss_mb": 200, "paint_ratio": 0.7, "snapshot_ms": 300}


def ensure_chromium():
    # The one list of packages lives in scripts/setup.
    path = shutil.which("chromium")
    if not path:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        subprocess.run([os.path.join(root, "scripts", "setup"), "--bench"], check=True)
        path = shutil.which("chromium")
    return path or sys.exit("chromium is missing: scripts/setup --bench installs Debian's chromium")


class PaintServer:
    """Serves the dist folder on loopback, with the probe put first into index.html."""

    def __init__(self, dist):
        self.painted = threading.Event()
        self.painted_at = None
        self.app = []
        outer = self
        with open(os.path.join(dist, "index.html"), encoding="utf-8") as f:
            index = f.read().replace("<head>", "<head><script>" + PROBE + "</script>", 1).encode()

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                if self.path.split("?")[0] in ("/", "/index.html"):
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(index)))
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    self.wfile.write(index)
                    return
                super().do_GET()

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
                if self.path == "/__kyn_bench_painted" and not outer.painted.is_set():
                    outer.painted_at = paint_time(body)
                    outer.painted.set()
                elif self.path == "/__kyn_bench_app" and not outer.app:
                    outer.app.append(paint_time(body, APP_MARK))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        handler = functools.partial(Handler, directory=dist)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self):
        self.painted.clear()
        self.painted_at = None
        self.app = []


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def anonymous_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Anonymous:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def mapping_label(smaps_line):
    """What a smaps area is, for the breakdown: a file's base name, "[anon]" for a nameless
    area, else the kernel's name ("[heap]", "SYSV" for X shared-memory images)."""
    parts = smaps_line.split(None, 5)
    name = parts[5].strip() if len(parts) > 5 else "[anon]"
    name = os.path.basename(name) if name.startswith("/") else name
    return "SYSV" if name.startswith("SYSV") else name


def unique_kb(pids, by_mapping=None, main=None):
    """The physical pages mapped by any of the processes, each counted once, in kB; 0 when
    the frame numbers cannot be read (they read as zero without root). With `by_mapping`
    (a dict), also the kB per "process|mapping", a shared page counted where it is first
    seen; `main`, whose pages are counted first, is named "app" so that builds compare."""
    frames = {}
    ordered = sorted(pids, key=lambda p: p != main)
    for pid in ordered:
        who = "app" if pid == main else process_name(pid)
        try:
            with open(f"/proc/{pid}/smaps") as f:
                smaps = f.read().splitlines()
            fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        except OSError:
            continue
        try:
            start = end = None
            for line in smaps:
                head = line.split(" ", 1)[0]
                if "-" in head and not head.endswith(":"):
                    lo, hi = head.split("-")
                    start, end = int(lo, 16), int(hi, 16)
                    label = f"{who}|{mapping_label(line)}"
                elif head == "Rss:" and start is not None and int(line.split()[1]) > 0:
                    # Only areas with resident pages: the engines reserve far more than they use.
                    for at in range(start, end, 1 << 24):
                        n = (min(end, at + (1 << 24)) - at) >> 12
                        try:
                            data = os.pread(fd, n * 8, (at >> 12) * 8)
                        except OSError:
                            break
                        for entry in memoryview(data).cast("Q"):
                            if entry >> 63:
                                frames.setdefault(entry & ((1 << 55) - 1), label)
        finally:
            os.close(fd)
    frames.pop(0, None)
    if by_mapping is not None:
        for label in frames.values():
            by_mapping[label] = by_mapping.get(label, 0) + 4
    return len(frames) * 4


def wait_line(path, needle, deadline):
    while time.monotonic() < deadline:
        try:
            with open(path, errors="replace") as f:
                if needle in f.read():
                    return time.monotonic()
        except OSError:
            pass
        time.sleep(0.005)
    return None


def run_gui(gui, core, env, settle, workspace, probed=True):
    """One start of kyn-gui. Unprobed, it runs no test script, as a user's start does: no
    paint figures then, and its memory is read `settle` seconds after the page's own state
    load (the log line gui_startup.py waits on): without the probe the first paint is not seen."""
    tmp = tempfile.mkdtemp(prefix="kyn-fp-gui-")
    probe = os.path.join(tmp, "probe.js")
    with open(probe, "w") as f:
        f.write(PROBE)
    run_env = dict(env)
    run_env.update({
        "HOME": os.path.join(tmp, "home"), "XDG_CONFIG_HOME": os.path.join(tmp, "home/.config"),
        "XDG_CACHE_HOME": os.path.join(tmp, "cache"), "XDG_DATA_HOME": os.path.join(tmp, "data"),
        "XDG_STATE_HOME": os.path.join(tmp, "state"), "KYN_DESKTOP_DATA_DIR": os.path.join(tmp, "desktop"),
        "KYN_GUI_INSTANCE_DIR": os.path.join(tmp, "instance"), "KYN_CORE_PATH": core,
        "KYN_GUI_APP_SERVER_ARGS": "--demo",
    })
    if probed:
        run_env["KYN_GUI_TEST_SCRIPT"] = probe
    os.makedirs(run_env["HOME"])
    log = os.path.join(tmp, "desktop/.kyn/logs/app/kyn-app.log")
    t0, wall0 = time.monotonic(), time.time()
    proc = subprocess.Popen([gui, "--workspace", workspace], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=run_env, text=True, errors="replace")
    painted = threading.Event()
    at, app = [], []
    # WebKit prints the page's console on standard error.
    threading.Thread(target=read_probe, args=(proc.stderr, painted, at, app), daemon=True).start()
    snapshot = concurrent.futures.ThreadPoolExecutor(1).submit(wait_line, log, "gui.first_snapshot_emitted",
                                                                 t0 + 90)
    try:
        deadline = t0 + 90
        if probed:
            if not painted.wait(90):
                raise RuntimeError("kyn-gui never reported a first paint")
            paint, painted_mono = at[0], time.monotonic()
            app_ms = wait_app(app, wall0, painted_mono + APP_WAIT_S)
        else:
            painted_mono = wait_line(log, '"load_source":"rpc"', deadline)
            if painted_mono is None:
                raise RuntimeError("kyn-gui's page never loaded its state")
            paint = app_ms = float("nan")
        snap = snapshot.result(timeout=max(0.0, deadline - time.monotonic()))
        settle_after(painted_mono, settle)
        procs = {}
        core_pss = anon = 0
        tree = children_of(proc.pid)
        others = foreign_engines(set(tree))
        for p in tree:
            name = process_name(p)
            pss = memory_kb(p)[1]
            if name.startswith("kyn-core"):
                core_pss += pss
            else:
                procs[name] = procs.get(name, 0) + pss
                anon += anonymous_kb(p)
        own = [p for p in tree if not process_name(p).startswith("kyn-core")]
        mappings = {}
        return {"paint_ms": (paint - wall0) * 1000, "app_ms": app_ms,
                "snap_ms": (snap - t0) * 1000 if snap else float("nan"),
                "pss": sum(procs.values()), "anon": anon, "unique": unique_kb(own, mappings, proc.pid), "procs": procs,
                "core_pss": core_pss, "others": others, "mappings": mappings}
    finally:
        stop(proc)
        shutil.rmtree(tmp, ignore_errors=True)


def run_chromium(chromium, server, settle):
    tmp = tempfile.mkdtemp(prefix="kyn-fp-chromium-")
    server.reset()
    args = [chromium, f"--app={server.url}", f"--user-data-dir={tmp}", "--window-size=1280,820",
            "--no-first-run", "--no-default-browser-check", "--disable-sync", "--password-store=basic"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # chromium refuses to start as root otherwise
    wall0 = time.time()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not server.painted.wait(90):
            raise RuntimeError("chromium never reported a first paint")
        paint, painted_mono = server.painted_at, time.monotonic()
        app_ms = wait_app(server.app, wall0, painted_mono + APP_WAIT_S)
        settle_after(painted_mono, settle)
        # Every process of this profile, including any that left the process tree.
        pids = set(children_of(proc.pid))
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        if tmp.encode() in f.read():
                            pids.add(int(entry))
                except OSError:
                    pass
        others = foreign_engines(pids)
        procs = {}
        for p in pids:
            name = process_name(p)
            procs[name] = procs.get(name, 0) + memory_kb(p)[1]
        return {"paint_ms": (paint - wall0) * 1000, "app_ms": app_ms, "pss": sum(procs.values()),
                "anon": sum(anonymous_kb(p) for p in pids), "unique": unique_kb(pids),
                "procs": procs, "count": len(pids), "others": others}
    finally:
        stop(proc)
        shutil.rmtree(tmp, ignore_errors=True)


def build_bare(tmp):
    """Compiles bare_webkit_window.c into `tmp`; returns the program's path."""
    out = os.path.join(tmp, "bare_webkit_window")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", out, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "bare_webkit_window.c"), *flags], check=True)
    return out


def run_bare(program, server, settle, no_gpu):
    """The bare WebKitGTK window on the server's page: first paint (the probe's console
    line, or its report to the server) and the PSS of its processes."""
    server.reset()
    wall0 = time.time()
    proc = subprocess.Popen([program, server.url] + (["--no-gpu"] if no_gpu else []), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    at, app = [], server.app
    threading.Thread(target=read_probe, args=(proc.stdout, server.painted, at, app), daemon=True).start()
    try:
        if not server.painted.wait(90):
            raise RuntimeError("the bare WebKit window never reported a first paint")
        paint, painted_mono = at[0] if at else server.painted_at, time.monotonic()
        app_ms = wait_app(app, wall0, painted_mono + APP_WAIT_S)
        settle_after(painted_mono, settle)
        tree = children_of(proc.pid)
        procs = {}
        for p in tree:
            name = process_name(p)
            procs[name] = procs.get(name, 0) + memory_kb(p)[1]
        mappings = {}
        return {"paint_ms": (paint - wall0) * 1000, "app_ms": app_ms, "pss": sum(procs.values()),
                "anon": sum(anonymous_kb(p) for p in tree), "unique": unique_kb(tree, mappings, proc.pid),
                "procs": procs, "others": foreign_engines(set(tree)), "mappings": mappings}
    finally:
        stop(proc)


def foreign_engines(own):
    """WebKit or Chromium processes of someone else: they share library pages with the
    measured program, and PSS splits those pages between them."""
    found = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in own:
            name = process_name(int(entry))
            if name.startswith("WebKit") or name.startswith("chromium") or name.startswith("chrome"):
                found += 1
    return found


def mb(kb):
    return kb / 1024


def print_mappings(runs, bare_runs, count):
    """Where each build's unique pages differ from the bare window's, by process and
    mapping ("app" is the program's own process), as medians over the rounds."""
    def medians(group):
        labels = {label for r in group for label in r["mappings"]}
        return {label: statistics.median(r["mappings"].get(label, 0) for r in group) for label in labels}

    bare = medians(bare_runs)
    for name, group in runs.items():
        own = medians(group)
        diff = {label: own.get(label, 0) - bare.get(label, 0) for label in set(own) | set(bare)}
        print(f"{name} against the bare window, unique MB by process|mapping (medians):")
        for label, kb in sorted(diff.items(), key=lambda item: -abs(item[1]))[:count]:
            print(f"  {mb(kb):+6.2f}  {label}  ({mb(own.get(label, 0)):.2f} against {mb(bare.get(label, 0)):.2f})")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.join(root, "build/bench")
    ap.add_argument("--gui", default=os.path.join(build, "src/gui/kyn-gui"))
    ap.add_argument("--core", default=os.path.join(build, "tests/fakecore/kyn-core-fake"))
    ap.add_argument("--dist", default=os.path.join(build, "src/shell/frontend/dist"),
                    help="the built front end kyn-gui embeds (default: the one of --gui's build)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--settle", type=float, default=10.0, help="seconds after the first paint before PSS is read")
    ap.add_argument("--compositing-off", action="store_true",
                    help="run kyn-gui with WEBKIT_DISABLE_COMPOSITING_MODE=1, as the tests do")
    ap.add_argument("--gui-env", action="append", default=[], metavar="NAME=VALUE",
                    help="an environment variable for kyn-gui only (repeatable)")
    ap.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                    help="another kyn-gui build measured in the same rounds, e.g. the one before a change (repeatable)")
    ap.add_argument("--unprobed", action="store_true",
                    help="also the --gui build started without the probe script, memory only, in the same rounds")
    ap.add_argument("--bare", action="store_true",
                    help="also a bare WebKitGTK window on chromium's page, in the same rounds (needs cc)")
    ap.add_argument("--mappings", type=int, default=0, metavar="N",
                    help="with --bare, the N mappings whose median unique pages differ most between each "
                         "kyn-gui build and the bare window")
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    opts = ap.parse_args()
    guis = {"kyn-gui": opts.gui}
    for item in opts.also:
        name, sep, path = item.partition("=")
        if not sep or not name or name in guis:
            sys.exit(f"--also wants a new NAME=PATH: {item}")
        guis[name] = path
    unprobed = set()
    if opts.unprobed:
        if "unprobed" in guis:
            sys.exit("--unprobed names its runs \"unprobed\": give the --also build another name")
        guis["unprobed"] = opts.gui
        unprobed.add("unprobed")
    for path in (*guis.values(), opts.core):
        if not os.access(path, os.X_OK):
            sys.exit(f"program not found: {path} (build kyn-gui and kyn-core-fake, or pass --gui/--core)")
    if not os.path.isfile(os.path.join(opts.dist, "index.html")):
        sys.exit(f"no built front end in {opts.dist} (pass --dist)")
    chromium = ensure_chromium()
    if not os.environ.get("DISPLAY") and not opts.inner:
        if not shutil.which("xvfb-run"):
            sys.exit("no display and no xvfb-run")
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1440x960x24 -nolisten tcp"]
        if shutil.which("dbus-run-session"):
            cmd += ["dbus-run-session", "--"]
        os.execvp(cmd[0], cmd + [sys.executable, os.path.abspath(__file__), "--inner"] + sys.argv[1:])

    env = dict(os.environ)
    env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    if opts.compositing_off:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    for item in opts.gui_env:
        name, _, value = item.partition("=")
        env[name] = value
    server = PaintServer(opts.dist)
    extra = "".join(f", {item}" for item in opts.gui_env)
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average {os.getloadavg()[0]:.1f} at the start", flush=True)
    print(f"kyn-gui (compositing {'off' if opts.compositing_off else 'as WebKit chooses'}{extra}) against {chromium} --app, "
          f"{opts.rounds} interleaved rounds, PSS read {opts.settle:g} s after the first paint", flush=True)
    # Every run starts from a fresh state folder in one workspace, as a user's next start
    # does: kyn-core-fake's demo makes its git repository there once (several git runs
    # that are not kyn-gui's), in an unmeasured first start of each program.
    workspace = tempfile.mkdtemp(prefix="kyn-fp-ws-")
    bare = None
    if opts.bare:
        bare_dir = tempfile.mkdtemp(prefix="kyn-fp-bare-")
        bare = build_bare(bare_dir)
        # kyn-gui turns compositing off without a GPU render node; so does the bare window.
        no_gpu = not any(n.startswith("renderD") for n in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []))
        run_bare(bare, server, 0, no_gpu)
    for name, path in guis.items():
        run_gui(path, os.path.abspath(opts.core), env, 0, workspace, name not in unprobed)
    run_chromium(chromium, server, 0)
    runs = {name: [] for name in guis}
    gui_runs, chr_runs = runs["kyn-gui"], []
    bare_runs = []
    for i in range(opts.rounds):
        # Rotate which goes first, so that none always meets a warmer cache.
        order = [*guis, "chromium"] + (["bare"] if bare else [])
        shift = i % len(order)
        order = order[shift:] + order[:shift]
        for which in order:
            if which in guis:
                r = run_gui(guis[which], os.path.abspath(opts.core), env, opts.settle, workspace, which not in unprobed)
                runs[which].append(r)
                parts = ", ".join(f"{n} {mb(v):.0f}" for n, v in sorted(r["procs"].items()))
                print(f"  round {i + 1} {which}: first paint {r['paint_ms']:4.0f} ms (app {r['app_ms']:4.0f}), first snapshot "
                      f"{r['snap_ms']:4.0f} ms, PSS {mb(r['pss']):5.1f} MB ({parts}; kyn-core-fake "
                      f"{mb(r['core_pss']):.1f}), anon {mb(r['anon']):.1f} MB, unique {mb(r['unique']):.1f} MB", flush=True)
            elif which == "bare":
                r = run_bare(bare, server, opts.settle, no_gpu)
                bare_runs.append(r)
                parts = ", ".join(f"{n} {mb(v):.0f}" for n, v in sorted(r["procs"].items()))
                print(f"  round {i + 1} bare WebKitGTK window: first paint {r['paint_ms']:4.0f} ms (app {r['app_ms']:4.0f}), PSS "
                      f"{mb(r['pss']):5.1f} MB ({parts}), anon {mb(r['anon']):.1f} MB, unique {mb(r['unique']):.1f} MB",
                      flush=True)
            else:
                r = run_chromium(chromium, server, opts.settle)
                chr_runs.append(r)
                print(f"  round {i + 1} chromium: first paint {r['paint_ms']:4.0f} ms (app {r['app_ms']:4.0f}), PSS {mb(r['pss']):5.1f} MB "
                      f"({r['count']} processes), anon {mb(r['anon']):.1f} MB, unique {mb(r['unique']):.1f} MB", flush=True)

    shared = sum(1 for r in [*chr_runs, *bare_runs, *(r for v in runs.values() for r in v)] if r["others"])
    if shared:
        print(f"warning: in {shared} runs other WebKit or Chromium processes were running; they share library "
              "pages with the measured one, so its PSS reads low there")
    med = lambda runs, k: statistics.median(r[k] for r in runs)
    g_pss, c_pss = mb(med(gui_runs, "pss")), mb(med(chr_runs, "pss"))
    g_paint, c_paint = med(gui_runs, "paint_ms"), med(chr_runs, "paint_ms")
    g_app, c_app = med(gui_runs, "app_ms"), med(chr_runs, "app_ms")
    snap = med(gui_runs, "snap_ms")
    names = sorted({n for r in gui_runs for n in r["procs"]})
    per_proc = ", ".join(f"{n} {mb(statistics.median(r['procs'].get(n, 0) for r in gui_runs)):.0f}" for n in names)
    g_anon, g_unique = mb(med(gui_runs, "anon")), mb(med(gui_runs, "unique"))
    print(f"median kyn-gui:  PSS {g_pss:.1f} MB ({per_proc}), anon {g_anon:.1f} MB, unique {g_unique:.1f} MB, "
          f"first paint {g_paint:.0f} ms, app shown {g_app:.0f} ms, first snapshot {snap:.0f} ms")
    print(f"median chromium: PSS {c_pss:.1f} MB, anon {mb(med(chr_runs, 'anon')):.1f} MB, unique "
          f"{mb(med(chr_runs, 'unique')):.1f} MB, first paint {c_paint:.0f} ms, app shown {c_app:.0f} ms")
    for name, other in runs.items():
        if name == "kyn-gui":
            continue
        o_pss, o_paint, o_snap, o_app = mb(med(other, "pss")), med(other, "paint_ms"), med(other, "snap_ms"), med(other, "app_ms")
        o_anon, o_unique = mb(med(other, "anon")), mb(med(other, "unique"))
        print(f"median {name}: PSS {o_pss:.1f} MB, anon {o_anon:.1f} MB, unique {o_unique:.1f} MB, first paint "
              f"{o_paint:.0f} ms, first snapshot {o_snap:.0f} ms; kyn-gui against it: PSS {g_pss - o_pss:+.1f} MB, anon "
              f"{g_anon - o_anon:+.1f} MB, unique {g_unique - o_unique:+.1f} MB, first paint {g_paint - o_paint:+.0f} ms, "
              f"app shown {g_app - o_app:+.0f} ms, first snapshot {snap - o_snap:+.0f} ms")
    if bare_runs:
        b_pss, b_paint = mb(med(bare_runs, "pss")), med(bare_runs, "paint_ms")
        print(f"median bare WebKitGTK window: PSS {b_pss:.1f} MB, anon {mb(med(bare_runs, 'anon')):.1f} MB, first paint "
              f"{b_paint:.0f} ms, app shown {med(bare_runs, 'app_ms'):.0f} ms; against chromium: PSS ratio {b_pss / c_pss:.2f}, first paint ratio "
              f"{b_paint / c_paint:.2f}; kyn-gui above it: PSS {g_pss - b_pss:+.1f} MB, first paint {g_paint - b_paint:+.0f} ms")
        b_unique = mb(med(bare_runs, "unique"))
        # The idle window against the engine alone on the same page: unique pages, first paint.
        for name, value, goal, fmt in (("unique MB above bare", g_unique - b_unique, 10, "{:+.1f}"),
                                       ("first paint / bare", g_paint / b_paint, 1.10, "{:.2f}")):
            verdict = "met" if value <= goal else "NOT met"
            print(f"  {name:18} {fmt.format(value):>6}  goal <= {goal:g}: {verdict}  (bare unique {b_unique:.1f} MB, "
                  f"first paint {b_paint:.0f} ms)")
    checks = [
        ("PSS ratio", g_pss / c_pss, GOALS["pss_ratio"], "{:.2f}"),
        ("PSS MB", g_pss, GOALS["pss_mb"], "{:.0f}"),
        ("first paint ratio", g_paint / c_paint, GOALS["paint_ratio"], "{:.2f}"),
        ("first snapshot ms", snap, GOALS["snapshot_ms"], "{:.0f}"),
    ]
    for name, value, goal, fmt in checks:
        verdict = "met" if value <= goal else "NOT met"
        print(f"  {name:18} {fmt.format(value):>6}  goal <= {goal:g}: {verdict}")
    print(f"  {'app shown ratio':18} {g_app / c_app:>6.2f}  (the app's first render; no goal of its own)")
    if bare_runs and opts.mappings:
        print_mappings(runs, bare_runs, opts.mappings)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")
    shutil.rmtree(workspace, ignore_errors=True)
    if bare:
        shutil.rmtree(os.path.dirname(bare), ignore_errors=True)


if __name__ == "__main__":
    main()
