#!/usr/bin/env python3
"""Start-up time and memory of the desktop shell, measured on the shell demo.

Starts kyn-shell-demo (showing the embedded front end unless --demo-page) several
times and reports, per run and as medians:
  first paint  time from exec until the page has painted (two animation frames
               after its document was parsed), as seen by this script;
  RSS / PSS    of the UI process and of the whole process tree (web and network
               processes included), one second after the first paint.
Without a display it re-runs itself under xvfb-run (and dbus-run-session).

  bench/shell_startup.py [--demo PATH] [--runs N] [--compositing] [--demo-page]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def children_of(pid):
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(kids.get(p, []))
    return tree


def memory_kb(pid):
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def rerun_under_xvfb(inner, screen):
    """Without a display, runs this script again under xvfb-run (and dbus-run-session)."""
    if os.environ.get("DISPLAY") or inner:
        return
    if not shutil.which("xvfb-run"):
        sys.exit("no display and no xvfb-run")
    cmd = ["xvfb-run", "-a", "-s", f"-screen 0 {screen} -nolisten tcp"]
    if shutil.which("dbus-run-session"):
        cmd += ["dbus-run-session", "--"]
    os.execvp(cmd[0], cmd + [sys.executable, os.path.abspath(sys.argv[0]), "--inner"] + sys.argv[1:])


def one_run(demo, frontend, env):
    inst = tempfile.mkdtemp(prefix="kyn-bench-")
    args = [demo, "--instance-dir", os.path.join(inst, "lock")]
    if frontend:
        args.append("--frontend")
    t0 = time.monotonic()
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    paint = ready = None
    try:
        deadline = t0 + 60
        for line in proc.stdout:
            if line.startswith("RUNTIME_READY"):
                ready = (time.monotonic() - t0) * 1000
            if line.startswith("FIRST_PAINT"):
                paint = (time.monotonic() - t0) * 1000
                break
            if time.monotonic() > deadline:
                break
        if paint is None:
            raise RuntimeError("the demo never reported a first paint")
        time.sleep(1.0)
        tree = children_of(proc.pid)
        ui_rss, ui_pss = memory_kb(proc.pid)
        tot_rss = tot_pss = 0
        for p in tree:
            r, s = memory_kb(p)
            tot_rss += r
            tot_pss += s
        return {"paint_ms": paint, "ready_ms": ready or 0, "ui_rss": ui_rss, "ui_pss": ui_pss, "tree_rss": tot_rss,
                "tree_pss": tot_pss, "processes": len(tree)}
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(inst, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--demo", default=os.path.join(root, "build/default/tests/shelldemo/kyn-shell-demo"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--compositing", action="store_true", help="leave WebKit's compositing mode on")
    ap.add_argument("--demo-page", action="store_true", help="show the demo's test page instead of the front end")
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    opts = ap.parse_args()

    if not os.access(opts.demo, os.X_OK):
        sys.exit(f"demo program not found: {opts.demo} (build the kyn-shell-demo target, or pass --demo)")
    rerun_under_xvfb(opts.inner, "1280x1024x24")

    env = dict(os.environ)
    if not opts.compositing:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    page = "demo page" if opts.demo_page else "front end"
    print(f"kyn-shell-demo, {page}, compositing {'on' if opts.compositing else 'off'}, {opts.runs} runs")
    runs = []
    for i in range(opts.runs):
        r = one_run(opts.demo, not opts.demo_page, env)
        runs.append(r)
        print(f"  run {i + 1}: page parsed {r['ready_ms']:.0f} ms, first paint {r['paint_ms']:.0f} ms, UI RSS {r['ui_rss'] / 1024:.0f} MB, "
              f"tree RSS {r['tree_rss'] / 1024:.0f} MB, tree PSS {r['tree_pss'] / 1024:.0f} MB "
              f"({r['processes']} processes)")
    med = lambda k: statistics.median(r[k] for r in runs)
    print(f"median: page parsed {med('ready_ms'):.0f} ms, first paint {med('paint_ms'):.0f} ms (min {min(r['paint_ms'] for r in runs):.0f}, "
          f"max {max(r['paint_ms'] for r in runs):.0f}); UI RSS {med('ui_rss') / 1024:.0f} MB, "
          f"UI PSS {med('ui_pss') / 1024:.0f} MB; tree RSS {med('tree_rss') / 1024:.0f} MB, "
          f"tree PSS {med('tree_pss') / 1024:.0f} MB")


if __name__ == "__main__":
    main()
