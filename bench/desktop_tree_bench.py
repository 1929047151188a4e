#!/usr/bin/python3
"""Inspection of a 300-widget window: kyn's desktop engine against a plain pyatspi walk.

  bench/desktop_tree_bench.py build/dev/src/desktophost/kyn-desktop-call \
                                 build/dev/src/desktophost/kyn-desktop-fixture [rounds]

Runs itself on a virtual display with a session bus and openbox, starts the fixture with 300
buttons behind a second window, and times, in alternation, the engine's "inspect" (through
kyn-desktop-call, one process for all rounds) and a breadth-first pyatspi walk of the same window
that reads what the engine reads per element (role, name, description, states, action names,
text of text roles, children) with the same 256-element cap.

Like for like: both read fresh data every round. The engine empties libatspi's cache of the
window before each inspection; the pyatspi walk empties it (clearCache) before each walk, so
neither answers from what an earlier round read. Both are long-lived processes (the engine's
request and answer cross a pipe, which the engine's time includes). Prints the medians, their
ratio, the cores used and the load average; pin the run (taskset -c ...) on a shared machine.
"""
import json
import os
import statistics
import subprocess
import sys
import time

if len(sys.argv) < 3:
    sys.exit(__doc__)
call_tool, fixture = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10

if os.environ.get("KYN_BENCH_INNER") != "1":
    env = dict(os.environ, KYN_BENCH_INNER="1")
    os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", "dbus-run-session",
                            "--", sys.executable, __file__, call_tool, fixture, str(rounds)], env)

# Desktop control answers only while the session's accessibility is on.
subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "accessibility.sh"), "on"],
               check=True)
wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
apps = []
try:
    time.sleep(0.5)
    for args in (["--title", "Many", "--buttons", "300", "--at", "10,10"],
                 ["--title", "Front", "--size", "200x150", "--at", "1000,800", "--no-password"]):
        p = subprocess.Popen([fixture] + args, stdout=subprocess.PIPE, text=True)
        p.stdout.readline()
        apps.append(p)
    subprocess.run(["xdotool", "search", "--sync", "--name", "^Front$", "windowactivate", "--sync"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)

    engine = subprocess.Popen([call_tool, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def request(req):
        engine.stdin.write(json.dumps(req) + "\n")
        engine.stdin.flush()
        return json.loads(engine.stdout.readline())

    target = None
    for _ in range(100):
        reply = request({"operation": "windows", "pid": apps[0].pid})
        if reply.get("result"):
            target = reply["result"][0]["target"]
            break
        time.sleep(0.05)
    if target is None:
        sys.exit("the fixture window never appeared")

    import pyatspi  # noqa: E402  (needs the session bus this script made)

    desktop = pyatspi.Registry.getDesktop(0)
    window = next(app for app in desktop if app and app.get_process_id() == apps[0].pid)[0]

    def pyatspi_walk():
        window.clearCache()
        queue, seen, listed = [(window, 0)], 0, 0
        while queue and listed < 256:
            node, depth = queue.pop(0)
            role = node.getRoleName()
            node.name, node.description
            states = node.getState()
            states.contains(pyatspi.STATE_ENABLED)
            try:
                action = node.queryAction()
                [action.getName(i) for i in range(action.nActions)]
            except NotImplementedError:
                pass
            if role in ("text", "entry"):
                try:
                    node.queryText().getText(0, -1)
                except NotImplementedError:
                    pass
            listed += 1
            if role == "password text" or depth >= 12:
                continue
            for child in node:
                if len(queue) < 512:
                    queue.append((child, depth + 1))
        return listed

    def timed(fn):
        start = time.perf_counter()
        out = fn()
        return time.perf_counter() - start, out

    ours, theirs = [], []
    for _ in range(rounds):
        t, reply = timed(lambda: request({"operation": "inspect", "target": target}))
        assert len(reply["result"]["elements"]) == 256, reply
        ours.append(t)
        t, listed = timed(pyatspi_walk)
        assert listed == 256, listed
        theirs.append(t)
    engine.stdin.close()
    engine.wait()
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"kyn inspect (256 of 300+ elements): median {a * 1000:.1f} ms over {rounds} rounds")
    print(f"pyatspi walk (same reads, same cap): median {b * 1000:.1f} ms over {rounds} rounds")
    print(f"ratio kyn / pyatspi: {a / b:.2f}  (cores {sorted(os.sched_getaffinity(0))}, "
          f"load average {os.getloadavg()[0]:.1f})")
finally:
    for p in apps:
        p.kill()
    wm.kill()
