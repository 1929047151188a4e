#!/usr/bin/env bash
# One kyn-gui per home, whatever runtime folder each launch has. A second launch made
# while the first is still starting (it holds the lock, its window is not up) hands its
# arguments over and exits at once; launches from other runtime folders while the first
# saves automations do the same, and every automation saved is in the stored file after
# the first has quit.
#   instances_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "one instance per home end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
pid=""
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
window_manager

saves=75
echo "const INSTANCES_SAVES = $saves;" >"$out/saves.js"
page_script "$out/instances.js" "$out/saves.js" "$here/instances.js"
state=$KYN_DESKTOP_DATA_DIR
log=$state/.kyn/logs/app/kyn-app.log
mkdir -p "$state/.kyn"

# A further launch on the same home from a runtime folder of its own, with an argument
# the first must receive: it has to end, handed over, well before a window could be up.
launch_again() {  # number
  local n=$1
  local run=$KYN_XVFB_DIR/run-$n
  mkdir -p "$run"
  chmod 700 "$run"
  XDG_RUNTIME_DIR=$run KYN_GUI_INSTANCE_DIR=$run/instance \
    timeout "$(e2e_limit 60)" "$gui" --workspace "$out/ws-launch-$n" >"$out/gui-$n.out" 2>"$out/gui-$n.err" ||
    fail "launch $n on the same home failed: $(tail -3 "$out/gui-$n.err")"
}
# Whether the first launch's log tells the arguments of launch n.
handed_over() {  # number
  grep -h '"app.second_launch"' "$log" 2>/dev/null | grep -q "ws-launch-$1\""
}

# The lock file of the home: once it is held, the first launch owns the home.
home_locked() {
  local f
  for f in "$state"/.kyn/*.lock; do
    [[ -e "$f" ]] || continue
    flock -n "$f" true 2>/dev/null || return 0
  done
  return 1
}

KYN_GUI_TEST_SCRIPT=$out/instances.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
wait_until 60 home_locked || fail "the first launch did not take the home's lock"
# The second launch as soon as the first holds the lock, while it is still starting.
launch_again 1
grep -q "E2E: page up" "$out/gui.err" && echo "note: the first launch's page was up before the second launch ended"
wait_step "$out/gui.err" "page up" 120
wait_until 30 "handed_over 1" || fail "the first launch never received the arguments of the launch made while it started"

# Launches from other runtime folders while the page saves.
touch "$KYN_GUI_TEST_ACK_DIR/save"
n=2
until grep -q "E2E: all saved" "$out/gui.err"; do
  grep -q "E2E: .* failed:" "$out/gui.err" && fail "$(grep -o 'E2E: .* failed:.*' "$out/gui.err" | head -1)"
  ((n <= 40)) || fail "the page did not finish its saves"
  launch_again "$n"
  n=$((n + 1))
done
launches=$((n - 1))
((launches >= 3)) || echo "note: only $((launches - 1)) launches ran while the page saved"
for ((i = 2; i <= launches; i++)); do
  wait_until 30 "handed_over $i" || fail "the arguments of launch $i did not reach the first launch"
done
wait_step "$out/gui.err" "instances ok" 60
# Only the first launch ever ran as an instance: one kyn-gui on this home, one window.
# Other tests run the same program beside this one, each on a home of its own.
others=""
for p in $(pgrep -x -f "$gui .*" || true); do
  [[ $p == "$pid" ]] && continue
  tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && others+=" $p"
done
[[ -z "$others" ]] || fail "another kyn-gui runs beside the first: $others"

kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
# What is on disk after the first launch has quit: every automation it saved.
python3 - "$state/.kyn/automation.json" "$saves" <<'PY' || fail "automations were lost"
import json, sys
path, want = sys.argv[1], int(sys.argv[2])
with open(path) as f:
    doc = json.load(f)
titles = [t.get("title", "") for t in doc.get("templates", [])]
saved = sorted(int(t.split("-")[1]) for t in titles if t.startswith("saved-"))
if saved != list(range(1, want + 1)):
    missing = sorted(set(range(1, want + 1)) - set(saved))
    print(f"{len(saved)} of {want} automations in {path}; missing {missing[:20]}", file=sys.stderr)
    sys.exit(1)
PY
echo "instances end to end: all checks passed ($launches further launches handed over, $saves automations kept)"
