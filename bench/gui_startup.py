#!/usr/bin/env python3
"""Start-up time and memory of kyn-gui, with kyn-core-fake in demo mode.

Starts kyn-gui several times, each in a fresh state folder, and reports per run and
as medians:
  snapshot   time from exec until the first state snapshot is emitted to the page
             (the log line gui.first_snapshot_emitted appears);
  page load  until the page itself has loaded the state (LoadBootstrap from the page);
  loads      state loads kyn-gui ran before the page's own (bridge.load_bootstrap lines),
             and whether the page's own was answered by the start-up's load
             (bridge.load_bootstrap_shared) or loaded afresh;
  RSS / PSS  of kyn-gui's processes (UI, web and network processes) two seconds after
             the page load, and of kyn-core-fake on its own.
Without a display it re-runs itself under xvfb-run (and dbus-run-session).
Process model: the whole kyn-gui (UI process with its WebKit web and network
processes) and kyn-core-fake as its child, one run after another, timed from the
exec of kyn-gui; wall-clock time, so the machine's load (printed before and after)
moves the figures: compare runs made under the same load only. Other kyn-gui builds
given with --also (say, the one before a change) run interleaved with it, round by
round, so that a change is read from one period of the machine's load.

Measured (--also before=<the build before the built-in skins were written off the start's
path and BridgeService was built beside the main window>, both Release builds
(build/bench), both under `taskset -c 2-4`, 8 cores shared with other engineers' work,
medians): with --runs 9, load average 7.5 at the start and 11.1 at the end, first
snapshot 230 against 501 ms, faster in 9 of 9 rounds; again with --runs 11, load 5.4
rising to 14.6, 386 against 711 ms, faster in 9 of 11. Page loaded state 846 against
771 ms and 1298 against 1454 ms: the rounds spread more than that (622 to 2700 ms), no
change is claimed either way. Every run loaded the state once (9/9, 11/11 answered by the
start-up's load). Where the 196 ms of one run of the new build go (its log, load 13.6):
exec until the log is open 94 ms, mostly loading WebKit's, GTK's and our libraries; until
kyn-core's path is looked up 32 ms more (the toolkit's start, then the recording host);
kyn-core started 8 ms later, on the thread that builds BridgeService while the main
thread makes the main window; the bridge attached (bridge.prompt_timeout.synced) 53 ms
after that, the first snapshot 9 ms later. The built-in skins (a first start: every run here has a fresh
state folder) were written by 406 ms, off that path.

  bench/gui_startup.py [--gui PATH] [--core PATH] [--runs N] [--also NAME=PATH ...]
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_startup import children_of, memory_kb, rerun_under_xvfb  # noqa: E402


def wait_line(path, needle, t0, deadline):
    while time.monotonic() < deadline:
        try:
            with open(path, errors="replace") as f:
                if needle in f.read():
                    return (time.monotonic() - t0) * 1000
        except OSError:
            pass
        time.sleep(0.005)
    raise RuntimeError(f"{needle!r} never appeared in {path}")


def isolated_env(env, tmp, core):
    """kyn-gui's environment for a run whose every folder is inside `tmp` (home, state,
    instance, an empty workspace `tmp/ws`), with `core` started as kyn-core in demo mode."""
    run_env = dict(env)
    run_env.update({
        "HOME": os.path.join(tmp, "home"), "XDG_CONFIG_HOME": os.path.join(tmp, "home/.config"),
        "XDG_CACHE_HOME": os.path.join(tmp, "cache"), "XDG_DATA_HOME": os.path.join(tmp, "data"),
        "XDG_STATE_HOME": os.path.join(tmp, "state"), "KYN_DESKTOP_DATA_DIR": os.path.join(tmp, "desktop"),
        "KYN_GUI_INSTANCE_DIR": os.path.join(tmp, "instance"), "KYN_CORE_PATH": core,
        "KYN_GUI_APP_SERVER_ARGS": "--demo",
    })
    os.makedirs(run_env["HOME"])
    os.makedirs(os.path.join(tmp, "ws"))
    return run_env


def one_run(gui, core, env, workspace):
    tmp = tempfile.mkdtemp(prefix="kyn-gui-bench-")
    run_env = isolated_env(env, tmp, core)
    log = os.path.join(tmp, "desktop/.kyn/logs/app/kyn-app.log")
    t0 = time.monotonic()
    proc = subprocess.Popen([gui, "--workspace", workspace], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=run_env)
    try:
        deadline = t0 + 90
        snap = wait_line(log, "gui.first_snapshot_emitted", t0, deadline)
        page = wait_line(log, '"load_source":"rpc"', t0, deadline)
        with open(log, errors="replace") as f:
            before_page = f.read().split('"load_source":"rpc"')[0]
        # The text before the page's load ends inside that load's own line.
        sources = re.findall(r'"msg":"bridge.load_bootstrap".*?"load_source":"([^"]*)"', before_page)
        loads = len(sources)
        shared = '"msg":"bridge.load_bootstrap_shared"' in before_page[before_page.rfind("\n") + 1:]
        time.sleep(2.0)
        gui_rss = gui_pss = core_rss = core_pss = 0
        procs = 0
        for p in children_of(proc.pid):
            try:
                with open(f"/proc/{p}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            r, s = memory_kb(p)
            if name.startswith("kyn-core"):
                core_rss += r
                core_pss += s
            else:
                gui_rss += r
                gui_pss += s
                procs += 1
        return {"snap_ms": snap, "page_ms": page, "loads": loads, "sources": sources, "shared": shared, "gui_rss": gui_rss, "gui_pss": gui_pss, "core_rss": core_rss,
                "core_pss": core_pss, "processes": procs}
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def gui_options(ap, runs):
    """Parses the options every kyn-gui benchmark takes (--gui, --core, --runs) with
    those `ap` adds, checks the programs, and re-runs under Xvfb without a display."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.join(root, "build/default")
    ap.add_argument("--gui", default=os.path.join(build, "src/gui/kyn-gui"))
    ap.add_argument("--core", default=os.path.join(build, "tests/fakecore/kyn-core-fake"))
    ap.add_argument("--runs", type=int, default=runs)
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    opts = ap.parse_args()
    for path in (opts.gui, opts.core):
        if not os.access(path, os.X_OK):
            sys.exit(f"program not found: {path} (build kyn-gui and kyn-core-fake, or pass --gui/--core)")
    rerun_under_xvfb(opts.inner, "1440x960x24")
    return opts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                    help="another kyn-gui build run in the same rounds, e.g. the one before a change (repeatable)")
    opts = gui_options(ap, 5)
    guis = {"kyn-gui": opts.gui}
    for item in opts.also:
        name, sep, path = item.partition("=")
        if not sep or not name or name in guis or not os.access(path, os.X_OK):
            sys.exit(f"--also wants a new NAME=PATH of a program: {item}")
        guis[name] = path

    env = dict(os.environ)
    env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    print(f"kyn-gui with kyn-core-fake --demo, {opts.runs} runs; load average before: "
          + " ".join(f"{x:.1f}" for x in os.getloadavg()))
    # Fresh state each run, one workspace, as a user's next start: kyn-core-fake's demo
    # makes its git repository there in an unmeasured first start.
    workspace = tempfile.mkdtemp(prefix="kyn-gui-bench-ws-")
    core = os.path.abspath(opts.core)
    for gui in guis.values():
        one_run(gui, core, env, workspace)
    runs = {name: [] for name in guis}
    for i in range(opts.runs):
        # Rotate which goes first, so that none always meets a warmer cache.
        order = list(guis)
        order = order[i % len(order):] + order[:i % len(order)]
        for name in order:
            r = one_run(guis[name], core, env, workspace)
            runs[name].append(r)
            print(f"  run {i + 1} {name}: first snapshot {r['snap_ms']:.0f} ms, page loaded state {r['page_ms']:.0f} ms "
                  f"after {r['loads']} loads ({', '.join(r['sources'])}), "
                  f"{'answered by the start-up load' if r['shared'] else 'loaded afresh'}, "
                  f"kyn-gui RSS {r['gui_rss'] / 1024:.0f} MB PSS {r['gui_pss'] / 1024:.0f} MB ({r['processes']} processes), "
                  f"kyn-core-fake RSS {r['core_rss'] / 1024:.1f} MB", flush=True)
    for name, rs in runs.items():
        med = lambda k: statistics.median(r[k] for r in rs)
        print(f"median {name}: first snapshot {med('snap_ms'):.0f} ms, page loaded state {med('page_ms'):.0f} ms "
              f"after {med('loads'):.0f} loads, {sum(r['shared'] for r in rs)}/{len(rs)} answered by the start-up load; "
              f"kyn-gui RSS {med('gui_rss') / 1024:.0f} MB, PSS {med('gui_pss') / 1024:.0f} MB; "
              f"kyn-core-fake RSS {med('core_rss') / 1024:.1f} MB")
    print("load average after: " + " ".join(f"{x:.1f}" for x in os.getloadavg()))
    shutil.rmtree(workspace, ignore_errors=True)


if __name__ == "__main__":
    main()
