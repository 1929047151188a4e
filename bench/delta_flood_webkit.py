#!/usr/bin/env python3
"""A flood of streamed deltas through kyn-gui into its page, measured in WebKit.

kyn-gui runs under Xvfb with kyn-core-fake in demo mode behind a relay (this file,
started as kyn-core) that answers turn/start itself and streams the reply as
turn.item_delta events on a fixed schedule. The page runs bench/delta_flood_page.js,
which sends the message and watches every animation frame. Reported per scenario:
  shown      time from the last delta leaving kyn-core until it is visible on screen;
  max gap    the longest gap between animation frames while the reply streamed
             (a frame is 16.7 ms; a longer gap is the main thread stalled);
  over       frame gaps longer than two frames;
  after      the longest frame gap once the reply finished (its final render);
  web RSS    of the web process at the end;
  work       what the frame gaps were made of (see delta_flood_page.js), and how much
             of the time the web process's main thread ran or waited for a processor;
  long gaps  the time of the gaps over two frames beyond their first frame, by what the
             main threads of the web process and kyn-gui did meanwhile (sampled);
  profile    with --profile (needs perf): where the web process's main thread ran during
             the long gaps and during the whole stream, by kind of code (see PROFILE_KINDS).
With --bare, each scenario also runs in a bare WebKitGTK window (bench/bare_webkit_window.c,
built here with cc) on bench/bare_stream_page.html, the same frame gaps measured: an idle
page (nothing changes: the floor under which no page's frame gaps go on this machine) and
a plain page that appends the same words on the same schedule and keeps its end in view,
as the simplest chat would ("long" without its seeded session).
Scenarios: "burst" (10,000 deltas in 0.4 s), "steady" (200 a second for a minute),
"long" (the burst into a session that already holds 2,000 messages; "transcript" is
then when the first message showed after navigation start).
Without a display it re-runs itself under xvfb-run (and dbus-run-session).

  bench/delta_flood_webkit.py [--gui PATH] [--core PATH] [--scenario burst|steady|long ...] [--profile] [--bare]
"""
import argparse
import bisect
import json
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
from gui_startup import gui_options, isolated_env  # noqa: E402
from shell_startup import children_of, memory_kb  # noqa: E402
from footprint_vs_chromium import build_bare, stop  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ITEM_ID = "flood-item"
SCENARIOS = {
    "burst": {"deltas": 10_000, "seconds": 0.4, "seed": 0},
    "steady": {"deltas": 12_000, "seconds": 60.0, "seed": 0},
    "long": {"deltas": 10_000, "seconds": 0.4, "seed": 2_000},
}


def token(i, total):
    """Words of a reply: a paragraph break every 60, a code block every 600."""
    if i == total - 1:
        return f" END{total}"
    if i % 600 == 300:
        return "\n\n```ts\nconst x = 1;\n```\n\n"
    if i % 60 == 59:
        return "。\n\n"
    return f"词{i} "


# --- relay: kyn-gui <-> this process <-> kyn-core-fake ---------------------------------


def read_frame(stream):
    length = None
    while True:
        line = stream.readline()
        if not line:
            return None
        line = line.strip()
        if not line:
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    if length is None:
        return None
    body = stream.read(length)
    return body if len(body) == length else None


def frame(obj):
    body = json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode()
    return b"Content-Length: %d\r\n\r\n%s" % (len(body), body)


def relay(plan_path, core_argv):
    with open(plan_path) as f:
        plan = json.load(f)
    # kyn-gui names the store folder and the workspace only when it starts kyn-core.
    store = os.path.join(os.environ.get("KYN_CORE_STORE_DIR", "."), "fake-demo.json")
    if plan["seed"] and not os.path.exists(store):
        seed_store(store, os.environ.get("KYN_WORKSPACE_ROOT", "."), plan["seed"])
    fake = subprocess.Popen(core_argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = sys.stdout.buffer
    out_lock = threading.Lock()
    seq = [0]

    def write(data):
        with out_lock:
            out.write(data)
            out.flush()

    def event(kind, sid, tid, payload):
        seq[0] += 1
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        return frame({"method": "event", "params": {
            "version": "1", "event_id": f"flood-{seq[0]}", "event_type": kind, "session_id": sid, "turn_id": tid,
            "timestamp": now, "source": "flood", "payload": payload}})

    def flood(sid, tid):
        total, seconds = plan["deltas"], plan["seconds"]
        time.sleep(0.02)
        write(event("request.started", sid, tid, {}))
        write(event("turn.item_started", sid, tid, {"item_id": ITEM_ID, "item": {"id": ITEM_ID, "kind": "agent_message"}}))
        text = []
        t0 = time.monotonic()
        sent = 0
        while sent < total:
            # Every delta due by now goes out in one write, as a fast kyn-core would send them.
            due = min(total, int((time.monotonic() - t0) / seconds * total) + 1)
            chunk = []
            for i in range(sent, due):
                piece = token(i, total)
                text.append(piece)
                chunk.append(event("turn.item_delta", sid, tid, {"item_id": ITEM_ID, "delta": piece}))
            write(b"".join(chunk))
            sent = due
            if sent < total:
                time.sleep(0.001)
        with open(plan["last_file"], "w") as f:
            f.write(str(time.time() * 1000))
        time.sleep(plan["hold_s"])
        full = "".join(text)
        write(event("turn.item_completed", sid, tid,
                    {"item_id": ITEM_ID, "item": {"id": ITEM_ID, "kind": "agent_message", "text": full}}))
        write(event("request.completed", sid, tid, {"text": full}))

    def upstream():
        stdin = sys.stdin.buffer
        while True:
            body = read_frame(stdin)
            if body is None:
                break
            msg = json.loads(body)
            if msg.get("method") == "turn/start":
                p = msg.get("params") or {}
                sid, tid = p.get("session_id", ""), p.get("turn_id") or "flood-turn"
                now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
                write(frame({"id": msg["id"], "result": {"id": tid, "session_id": sid, "status": "running",
                                                         "started_at": now, "updated_at": now}}))
                threading.Thread(target=flood, args=(sid, tid), daemon=True).start()
                continue
            fake.stdin.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            fake.stdin.flush()
        fake.stdin.close()

    threading.Thread(target=upstream, daemon=True).start()
    while True:
        body = read_frame(fake.stdout)
        if body is None:
            break
        write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    fake.wait()


# --- driver -------------------------------------------------------------------------


def seed_store(path, workspace, count):
    """A demo store whose one session holds `count` messages."""
    messages = []
    for i in range(0, count, 2):
        messages.append({"role": "user", "content": f"问题 {i}：这段代码为什么慢？", "time": "2026-01-01T00:00:00Z"})
        messages.append({"role": "assistant", "content": f"回答 {i}：\n\n- 一\n- **二**\n\n```ts\nconst a = {i};\n```",
                         "time": "2026-01-01T00:00:00Z"})
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"sessions": [{"id": "long-session", "workspace": workspace, "title": "长会话",
                                 "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z",
                                 "messages": messages}], "current": "long-session", "next_id": 1}, f)


def wait_line(path, prefix, deadline, proc):
    while time.monotonic() < deadline:
        try:
            with open(path, errors="replace") as f:
                for line in f:
                    i = line.find("BENCH: ")
                    if i < 0:
                        continue
                    rest = line[i + 7:].strip()
                    if rest.startswith("failed:"):
                        raise RuntimeError(rest)
                    if rest.startswith(prefix + " "):
                        return rest[len(prefix) + 1:].split()
        except OSError:
            pass
        if proc.poll() is not None:
            raise RuntimeError("kyn-gui exited")
        time.sleep(0.02)
    with open(path, errors="replace") as f:
        tail = f.readlines()[-8:]
    raise RuntimeError(f"no {prefix!r} line in {path}; its end:\n" + "".join(tail))


def web_process(gui_pid):
    for p in children_of(gui_pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProc"):
                    return p
        except OSError:
            pass
    return None


def sched_ms(pid):
    """How long the main thread of `pid` ran, and waited runnable for a processor."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            ran, waited = f.read().split()[:2]
        return int(ran) / 1e6, int(waited) / 1e6
    except (OSError, TypeError, ValueError):
        return 0.0, 0.0


class Sampler(threading.Thread):
    """Samples how the main threads of the web process and kyn-gui ran, every few ms."""

    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids, self.rows, self.done = pids, [], threading.Event()

    def run(self):
        while not self.done.wait(0.004):
            row = [time.time() * 1000]
            for p in self.pids:
                row.extend(sched_ms(p))
            self.rows.append(row)


def gap_account(rows, gaps):
    """For the long frame gaps [(start epoch ms, ms)]: of their time beyond one frame,
    how much the web process's main thread ran, waited for a processor, or slept
    (waited on something else), and how much kyn-gui's main thread ran and waited."""
    total = [0.0] * 6  # excess, web ran, web waited, web slept, gui ran, gui waited
    if not rows:
        return total
    times = [r[0] for r in rows]

    def at(t):
        i = min(max(bisect.bisect_left(times, t), 0), len(rows) - 1)
        return rows[i]

    for start, length in gaps:
        a, b = at(start), at(start + length)
        span = b[0] - a[0]
        if span <= 0:
            continue
        frac = max(0.0, length - 1000 / 60) / span  # the part beyond one frame, spread evenly
        ran, waited = b[1] - a[1], b[2] - a[2]
        total[0] += length - 1000 / 60
        total[1] += ran * frac
        total[2] += waited * frac
        total[3] += max(0.0, span - ran - waited) * frac
        total[4] += (b[3] - a[3]) * frac
        total[5] += (b[4] - a[4]) * frac
    return total


# What the web process's main thread ran, told apart by the frames of its samples: the
# engine's own code has no symbols here, so its paint, style and layout stay one kind.
PROFILE_KINDS = [
    ("memory monitor", ("__vfscanf_internal", "_IO_getline", "smaps")),  # the engine reads /proc/self/smaps
    ("unmapping", ("__munmap", "__madvise")),  # a frame's bitmap given back, and freed heap
    ("page faults", ("exc_page_fault",)),  # first touch of a new frame bitmap, mostly
    ("lock spinning", ("sched_yield",)),
    ("script", ("libjavascriptcoregtk", "/tmp/perf-")),
    ("text shaping", ("libharfbuzz", "libicu", "libfreetype", "libfontconfig")),
    ("engine", ("libwebkit2gtk",)),
]


class Profiler:
    """perf samples of one thread on the monotonic clock (with --profile)."""

    def __init__(self, tid, folder):
        self.data = os.path.join(folder, "perf.data")
        self.offset = time.time() * 1000 - time.monotonic() * 1000  # epoch ms - monotonic ms
        self.proc = subprocess.Popen(["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-F", "499", "-g", "-t", str(tid),
                                      "-o", self.data], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=60)

    def kinds(self, gaps):
        """Shares of the samples by kind, in the long gaps [(start epoch ms, ms)] beyond
        their first frame and in all; each a dict kind -> share, and the sample counts."""
        out = subprocess.run(["perf", "script", "-i", self.data, "-F", "time,ip,sym,dso"], capture_output=True,
                             text=True, errors="replace").stdout
        spans = sorted((s + 1000 / 60, s + length) for s, length in gaps)
        starts = [a for a, _ in spans]
        count = {True: {}, False: {}}

        def add(t, frames):
            i = bisect.bisect_right(starts, t) - 1
            in_gap = i >= 0 and t <= spans[i][1]
            text = " ".join(frames)
            kind = next((k for k, marks in PROFILE_KINDS if any(m in text for m in marks)), "other")
            for where in {in_gap, False}:
                count[where][kind] = count[where].get(kind, 0) + 1

        t, frames = None, []
        for line in out.splitlines():
            head = line.strip()
            if not head:
                if t is not None:
                    add(t, frames)
                t, frames = None, []
            elif head.endswith(":") and t is None:
                try:
                    t = float(head[:-1]) * 1000 + self.offset
                except ValueError:
                    pass
            else:
                frames.append(head)
        if t is not None:
            add(t, frames)
        return [({k: c / max(1, sum(n.values())) for k, c in n.items()}, sum(n.values())) for n in (count[True], count[False])]


def one_run(name, gui, core, env, keep, profile=False):
    sc = SCENARIOS[name]
    tmp = tempfile.mkdtemp(prefix="kyn-flood-bench-")
    try:
        ws = os.path.join(tmp, "ws")
        plan = {"deltas": sc["deltas"], "seconds": sc["seconds"], "hold_s": 2.0, "seed": sc["seed"], "last_file": os.path.join(tmp, "last")}
        with open(os.path.join(tmp, "plan.json"), "w") as f:
            json.dump(plan, f)
        wrapper = os.path.join(tmp, "kyn-core")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\nexec "{sys.executable}" "{os.path.abspath(__file__)}" --relay "{tmp}/plan.json" '
                    f'-- "{core}" "$@"\n')
        os.chmod(wrapper, 0o755)
        with open(os.path.join(HERE, "delta_flood_page.js")) as f:
            page = f.read()
        script = os.path.join(tmp, "page.js")
        with open(script, "w") as f:
            f.write("const BENCH = %s;\n%s" % (json.dumps({"itemId": ITEM_ID, "marker": f"END{sc['deltas']}", "seeded": bool(sc["seed"]),
                                                           "limitMs": (240 + sc["seconds"]) * 1000}), page))
        run_env = isolated_env(env, tmp, wrapper)
        run_env["KYN_GUI_TEST_SCRIPT"] = script
        err = os.path.join(tmp, "gui.err")
        ok = False
        profiler = None
        with open(err, "w") as errf:
            proc = subprocess.Popen([gui, "--workspace", ws], stdout=errf, stderr=errf, env=run_env)
        try:
            deadline = time.monotonic() + 300 + sc["seconds"]
            transcript = float(wait_line(err, "transcript", deadline, proc)[0])
            web = web_process(proc.pid)
            sched0, t0 = sched_ms(web), time.monotonic()
            sampler = Sampler([web, proc.pid])
            sampler.start()
            profiler = Profiler(web, tmp) if profile and shutil.which("perf") else None
            shown = float(wait_line(err, "shown", deadline, proc)[0])
            sched1, wall = sched_ms(web), (time.monotonic() - t0) * 1000
            sampler.done.set()
            if profiler:
                profiler.stop()
            batches = wait_line(err, "batches", deadline, proc)
            last_batch = float(batches[-1])
            batches = " ".join(batches[:-2])
            kinds = " ".join(wait_line(err, "kinds", deadline, proc))
            frames = wait_line(err, "frames", deadline, proc)
            work = " ".join(wait_line(err, "work", deadline, proc))
            long = [tuple(map(float, g.split(":"))) for g in wait_line(err, "long", deadline, proc) if g != "-"]
            account = gap_account(sampler.rows, long)
            profile_kinds = profiler.kinds(long) if profiler else None
            after = float(wait_line(err, "after", deadline, proc)[0])
            with open(plan["last_file"]) as f:
                last = float(f.read())
            web = web_process(proc.pid)
            web_rss = memory_kb(web)[0] if web else 0
            ok = True
            return {"shown_ms": shown - last, "arrived_ms": last_batch - last, "max_gap": float(frames[1]), "p99_gap": float(frames[2]),
                    "over": int(frames[3]), "after": after, "transcript_ms": transcript, "web_rss_mb": web_rss / 1024,
                    "batches": batches, "kinds": kinds, "work": work, "wall_ms": wall,
                    "ran_ms": sched1[0] - sched0[0], "waited_ms": sched1[1] - sched0[1], "account": account,
                    "profile": profile_kinds}
        finally:
            # The page's console and kyn-gui's log, and what the page showed when it got stuck.
            tag = f"{name}-{os.getpid()}-{os.path.basename(tmp)}" + ("" if ok else "-stuck")
            if not ok and shutil.which("import"):
                subprocess.run(["import", "-window", "root", os.path.join(keep, tag + ".png")], check=False)
            shutil.copy(err, os.path.join(keep, tag + ".console.log"))
            app_log = os.path.join(tmp, "desktop/.kyn/logs/app/kyn-app.log")
            if os.path.exists(app_log):
                shutil.copy(app_log, os.path.join(keep, tag + ".app.log"))
            if profiler and profiler.proc.poll() is None:
                profiler.proc.kill()
                profiler.proc.wait()
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run_bare_page(program, mode, sc, env):
    """Frame gaps of the bare WebKitGTK window on bare_stream_page.html: (n, max, p99, over)."""
    url = "file://" + os.path.join(HERE, "bare_stream_page.html") + \
        f"?mode={mode}&deltas={sc['deltas']}&seconds={sc['seconds']}"
    # Compositing off, as kyn-gui runs here (the driver's environment says so too).
    proc = subprocess.Popen([program, url, "--no-gpu"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", env=env)
    timer = threading.Timer(sc["seconds"] + 60, proc.kill)
    timer.start()
    try:
        for line in proc.stdout:
            at = line.find("BENCH: frames ")
            if at >= 0:
                n, max_gap, p99, over = line[at + len("BENCH: frames "):].split()[:4]
                return int(n), float(max_gap), float(p99), int(over)
        raise RuntimeError("the bare window ended without a report")
    finally:
        timer.cancel()
        stop(proc)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--relay":
        sep = sys.argv.index("--")
        return relay(sys.argv[2], sys.argv[sep + 1:])
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scenario", action="append", choices=sorted(SCENARIOS))
    ap.add_argument("--profile", action="store_true",
                    help="sample the web process's main thread with perf and say what it ran in the long gaps")
    ap.add_argument("--keep", default=tempfile.gettempdir(),
                    help="folder for the logs of each run (and a screenshot of a stuck one)")
    ap.add_argument("--bare", action="store_true",
                    help="also the bare WebKitGTK window on an idle and a plain streaming page (needs cc)")
    opts = gui_options(ap, 1)

    env = dict(os.environ)
    env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    bare_dir = tempfile.mkdtemp(prefix="kyn-flood-bare-") if opts.bare else None
    bare = build_bare(bare_dir) if bare_dir else None
    for name in opts.scenario or ["burst", "steady", "long"]:
        sc = SCENARIOS[name]
        print(f"{name}: {sc['deltas']} deltas in {sc['seconds']} s"
              + (f" into a session of {sc['seed']} messages" if sc["seed"] else ""), flush=True)
        runs = []
        for i in range(opts.runs):
            try:
                r = one_run(name, opts.gui, os.path.abspath(opts.core), env, opts.keep, opts.profile)
            except RuntimeError as err:
                print(f"  run {i + 1}: failed: {err}", flush=True)
                continue
            runs.append(r)
            print(f"  run {i + 1}: shown {r['shown_ms']:.0f} ms after the last delta (the page had it at "
                  f"{r['arrived_ms']:.0f} ms); frame gap max "
                  f"{r['max_gap']:.0f} ms, p99 {r['p99_gap']:.0f} ms, {r['over']} over two frames; after the reply "
                  f"max {r['after']:.0f} ms; transcript at {r['transcript_ms']:.0f} ms; web process RSS "
                  f"{r['web_rss_mb']:.0f} MB; event batches: {r['batches']}; events {r['kinds']}", flush=True)
            print(f"    web process main thread while it streamed: ran {r['ran_ms'] / r['wall_ms'] * 100:.0f}% of "
                  f"the time, waited for a processor {r['waited_ms'] / r['wall_ms'] * 100:.0f}%; frames (ms) {r['work']}",
                  flush=True)
            a = r["account"]
            if a[0] > 0:
                print(f"    long gaps: {a[0]:.0f} ms beyond one frame in all; the web process's main thread ran "
                      f"{a[1] / a[0] * 100:.0f}% of it, waited for a processor {a[2] / a[0] * 100:.0f}%, slept "
                      f"{a[3] / a[0] * 100:.0f}%; kyn-gui's main thread ran {a[4] / a[0] * 100:.0f}%, waited "
                      f"{a[5] / a[0] * 100:.0f}%", flush=True)
            if r["profile"]:
                share = lambda d: ", ".join(f"{k} {v * 100:.0f}%" for k, v in sorted(d.items(), key=lambda kv: -kv[1]))  # noqa: E731
                (gap, n_gap), (every, n_all) = r["profile"]
                print(f"    profile of the web process's main thread: in the long gaps ({n_gap} samples) {share(gap)}; "
                      f"while it streamed ({n_all} samples) {share(every)}", flush=True)
        if len(runs) > 1:
            med = lambda k: statistics.median(r[k] for r in runs)  # noqa: E731
            print(f"  median: shown {med('shown_ms'):.0f} ms, max gap {med('max_gap'):.0f} ms, p99 {med('p99_gap'):.0f} ms, "
                  f"after {med('after'):.0f} ms")
        for mode in ("idle", "plain") if bare else ():
            for i in range(opts.runs):
                try:
                    n, max_gap, p99, over = run_bare_page(bare, mode, sc, env)
                except RuntimeError as err:
                    print(f"  bare WebKitGTK window, {mode} page, run {i + 1}: failed: {err}", flush=True)
                    continue
                print(f"  bare WebKitGTK window, {mode} page, run {i + 1}: frame gap max {max_gap:.0f} ms, p99 {p99:.0f} ms, "
                      f"{over} over two frames ({n} frames)", flush=True)
    if bare_dir:
        shutil.rmtree(bare_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
