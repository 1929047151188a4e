#!/usr/bin/env bash
# Headless test of kyn-gui with kyn-core-fake in demo mode: the first snapshot
# reaches the page, a screenshot of the window, a second launch focuses the first
# and exits 0, a crash leaves a report that the next start offers, and no kyn-core
# outlives kyn-gui.
#   smoke.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../../tests/gui_env.sh
source "$(dirname "$0")/../../tests/gui_env.sh"
gui_env_enter "kyn-gui smoke test" "$0" "$@"
applog=$KYN_DESKTOP_DATA_DIR/.kyn/logs/app/kyn-app.log
crash=$KYN_DESKTOP_DATA_DIR/.kyn/logs/crashes/last_crash.json

pid=""
fail() {
  echo "FAIL: $*"
  for f in "$out"/gui*.err "$applog"; do
    [[ -f "$f" ]] && { echo "--- $f (tail) ---"; tail -40 "$f"; }
  done
  exit 1
}
cleanup() {
  end_child "$pid"
  pkill -P $$ -f kyn-core-fake 2>/dev/null || true
}
trap cleanup EXIT

wait_for() {  # file, pattern, seconds
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    [[ -z "$pid" ]] || kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}
wait_count() {  # file, pattern, count, seconds
  local deadline=$((SECONDS + $4))
  until (($(grep -c -- "$2" "$1" 2>/dev/null || true) >= $3)); do
    ((SECONDS < deadline)) || return 1
    [[ -z "$pid" ]] || kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}
core_children() { pgrep -P "$1" -f kyn-core-fake || true; }
start_gui() {  # name
  : >"$out/$1.err"
  "$gui" --workspace "$out/ws" >"$out/$1.out" 2>"$out/$1.err" &
  pid=$!
}

# 1. First start: the snapshot is emitted and the page loads it.
start_gui gui1
wait_for "$applog" 'gui.first_snapshot_emitted' 60 || fail "no snapshot was emitted"
wait_for "$applog" '"load_source":"rpc"' 60 || fail "the page never loaded the state"
corepid=$(core_children "$pid")
[[ -n "$corepid" ]] || fail "kyn-core-fake is not running under kyn-gui"
tr '\0' ' ' <"/proc/$corepid/cmdline" | grep -q -- '--demo' || fail "kyn-core-fake was not started in demo mode"

wid=""
for _ in $(seq 100); do
  wid=$(xwininfo -root -tree | awk '/"KYN Agent[^"]*": .* 1280x820\+/ {print $1; exit}')
  [[ -n "$wid" ]] && break
  sleep 0.1
done
[[ -n "$wid" ]] || fail "main window not found on the display"
xwininfo -id "$wid" | grep -q 'IsViewable' || fail "main window is not shown"
sleep 2  # let the page paint the state
import -window root "$out/kyn-gui.png"

# 2. A second launch hands over to the first and exits 0.
second=0
timeout 30 "$gui" --workspace "$out/ws" >"$out/second.out" 2>"$out/second.err" || second=$?
((second == 0)) || fail "second launch exited with status $second"
wait_for "$applog" 'app.second_launch' 10 || fail "the first instance did not hear of the second launch"
[[ $(core_children "$pid" | wc -l) -eq 1 ]] || fail "a second kyn-core was started"
xwininfo -id "$wid" | grep -q 'IsViewable' || fail "main window is not shown after the second launch"

# 3. A crash leaves a report and no orphaned kyn-core.
kill -SEGV "$pid"
status=0
wait "$pid" || status=$?
pid=""
((status == 1)) || fail "kyn-gui exited with status $status after SIGSEGV (want 1)"
[[ -f "$crash" ]] || fail "no crash report at $crash"
python3 - "$crash" <<'PY' || fail "crash report is not what it should be"
import json, sys
r = json.load(open(sys.argv[1]))
assert list(r) == ["timestamp", "panic", "stack", "build", "acknowledged"], list(r)
assert r["panic"].startswith("signal 11"), r["panic"]
assert r["acknowledged"] is False and r["stack"]
PY
[[ $(stat -c %a "$crash") == 600 ]] || fail "crash report is not private"
grep -q 'gui panic: signal 11' "$out/gui1.err" || fail "no panic line on standard error"
for _ in $(seq 50); do kill -0 "$corepid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$corepid" 2>/dev/null && fail "kyn-core-fake outlived the crashed kyn-gui"

# 4. The next start offers the report; SIGTERM then quits cleanly and ends kyn-core.
# The first run may have loaded the state several times: count from here.
loads=$(grep -c -- '"load_source":"rpc"' "$applog" || true)
start_gui gui2
wait_for "$out/gui2.err" 'the last run crashed' 30 || fail "the next start did not offer the crash report"
wait_for "$applog" 'crash_report.pending' 5 || fail "the pending crash report was not logged"
wait_count "$applog" 'gui.first_snapshot_emitted' 2 60 || fail "no snapshot after the restart"
wait_count "$applog" '"load_source":"rpc"' $((loads + 1)) 60 || fail "the page never loaded the state after the restart"
corepid=$(core_children "$pid")
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
((status == 0)) || fail "kyn-gui exited with status $status after SIGTERM"
[[ -z "$corepid" ]] || ! kill -0 "$corepid" 2>/dev/null || fail "kyn-core-fake outlived kyn-gui"
echo "kyn-gui smoke: all checks passed; screenshot at $out/kyn-gui.png"
