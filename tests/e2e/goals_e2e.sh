#!/usr/bin/env bash
# End-to-end check of goals and the file synchroniser against kyn-core-fake's demo: a
# goal is set from the chat page's strip, paused, resumed and cleared; then a write in
# the workspace's .kyn folder reaches the page as a shell update. Screenshots checked.
#   goals_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "goals end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/goals.js" "$here/goals.js"
mkdir -p "$out/ws/.kyn"

pid=""

KYN_GUI_TEST_SCRIPT=$out/goals.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" "goal" "$out/goals-set.png" 90
screenshot "$out/gui.err" "paused" "$out/goals-paused.png" 30
wait_step "$out/gui.err" "touch state" 60
log=$KYN_DESKTOP_DATA_DIR/.kyn/logs/app/kyn-app.log
seen=$(wc -l <"$log")
echo '{"touched": true}' >"$out/ws/.kyn/e2e-touch.json"
# The watcher saw this very file, and a snapshot for a file change was loaded after it
# (alone, or with other changes in one batch).
loaded_after_touch() {
  tail -n +$((seen + 1)) "$log" | python3 -c '
import json, sys
seen = False
for line in sys.stdin:
    try:
        r = json.loads(line)
    except ValueError:
        continue
    if r.get("msg") == "bridge.state_sync.file_changed" and r.get("path", "").endswith("/.kyn/e2e-touch.json"):
        seen = True
    elif seen and r.get("msg") == "bridge.load_bootstrap" and r.get("load_source") in ("event.filesystem", "event.state.batch"):
        sys.exit(0)
sys.exit(1)'
}
wait_until 30 loaded_after_touch || fail "kyn-gui did not load a snapshot for the state file written"
touch "$KYN_GUI_TEST_ACK_DIR/state-loaded"
wait_step "$out/gui.err" "goals ok" 30
for shot in set paused; do check_shot "$out/goals-$shot.png"; done
diff=$(differing_pixels "$out/goals-set.png" "$out/goals-paused.png")
((diff > 50)) || fail "pausing changed nothing on screen ($diff pixels)"
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "goals end to end: all checks passed; screenshots in $out"
