#!/usr/bin/env bash
# kyn-core's link as the user sees it: a core that dies at start is relaunched after growing
# pauses, shown as not connected with its own last log lines and a retry that the real pointer
# clicks; a turn whose event cannot be read ends with an error; a stopped core is said not to
# answer while state loads come back.
#   core_link_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "kyn-core link end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)

pid=""
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
window_manager

# kyn-core-fake reads its script at each start: the test changes what the next one does.
export KYN_CORE_FAKE_SCRIPT=$out/core-script.json
starts=$out/core-starts.jsonl
cat >"$KYN_CORE_FAKE_SCRIPT" <<EOF
{"record": {"argv": "$starts"},
 "stderr": "loading config\nfatal: no model provider configured\n", "exit_at_start": 3}
EOF

page_script "$out/core_link.js" "$here/core_link.js"
KYN_GUI_TEST_SCRIPT=$out/core_link.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
began=$SECONDS
log=$out/gui.err

screenshot "$log" failed "$out/failed.png" 120
check_shot "$out/failed.png"
screenshot "$log" failed-en "$out/failed-en.png" 60 "$out/failed.png"
check_shot "$out/failed-en.png"

# Every start is recorded. Before the pauses a core like this one was started about once a
# second for as long as the page asked; now each relaunch after the second waits twice as
# long, up to a minute: 8 starts in the first two minutes, one a minute after.
wait_step "$log" "point retry " 120
launched=$(wc -l <"$starts")
allowed=$((8 + (SECONDS - began) / 60))
echo "kyn-core started $launched times in $((SECONDS - began)) s before the retry (at most $allowed)"
((launched <= allowed)) || fail "a kyn-core that dies at start was started $launched times"
log_file=$(find "$out" -path '*/core/kyn-core.log' | head -1)
[[ -n "$log_file" ]] && grep -q "fatal: no model provider configured" "$log_file" || fail "kyn-core's own words are not in its log"

# Mended: the demo answers, but a turn's events come in a shape that cannot be read.
cat >"$KYN_CORE_FAKE_SCRIPT" <<EOF
{"record": {"argv": "$starts"},
 "methods": {"turn/start": {
   "result": {"id": "{{params.turn_id}}", "session_id": "{{params.session_id}}", "status": "running",
              "started_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"},
   "notify": [{"method": "event", "delay_ms": 200,
               "params": {"event_type": "request.started", "session_id": "{{params.session_id}}",
                          "turn_id": "{{params.turn_id}}", "payload": "not an object"}}]}}}
EOF
x_click "$log" retry 1 60
screenshot "$log" retried "$out/retried.png" 120 "$out/failed.png"
check_shot "$out/retried.png"
screenshot "$log" bad-event "$out/bad-event.png" 60 "$out/retried.png"
check_shot "$out/bad-event.png"
app_log=$(find "$out" -path '*/logs/app/kyn-app.log' | head -1)
grep -q '"msg":"runtime_events.event_unreadable".*"payload":"string"' "$app_log" ||
  fail "the unreadable event's frame is not in the log"

# Stopped and continued as a user's stuck kyn-core would be.
wait_step "$log" "step stop-core" 60
core_pid=$(pgrep -P "$pid" -f kyn-core-fake | head -1)
[[ -n "$core_pid" ]] || fail "no kyn-core child of kyn-gui"
kill -STOP "$core_pid"
touch "$KYN_GUI_TEST_ACK_DIR/stop-core"
screenshot "$log" stalled "$out/stalled.png" 60 "$out/bad-event.png"
check_shot "$out/stalled.png"
wait_step "$log" "step continue-core" 60
kill -CONT "$core_pid"
touch "$KYN_GUI_TEST_ACK_DIR/continue-core"
screenshot "$log" resumed "$out/resumed.png" 60 "$out/stalled.png"
check_shot "$out/resumed.png"
wait_step "$log" "core link ok" 60

kill -TERM "$pid"
wait_until 15 '! kill -0 "$pid" 2>/dev/null' || fail "kyn-gui did not quit within 15 s of SIGTERM"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "kyn-core link end to end: all checks passed; screenshots in $out"
