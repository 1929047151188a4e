#!/usr/bin/env bash
# End-to-end check of a turn's rollback against kyn-core-fake's demo: the demo's turn that
# changed demo-repo/notes.txt is rolled back from the control on its request, pointed at
# and clicked with the real pointer, confirmed in place; the transcript loses the turn and
# the demo kyn-core restores the file from the turn's record. Screenshots checked.
#   rollback_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "rollback end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/rollback.js" "$here/rollback.js"

pid=""
openbox >/dev/null 2>&1 &
wm=$!
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
}
trap cleanup EXIT

notes=$out/ws/demo-repo/notes.txt
KYN_GUI_TEST_SCRIPT=$out/rollback.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
wait_step "$out/gui.err" "rollback at" 90
# The demo makes its repository with the turn's change left in notes.txt.
for _ in $(seq $(($(e2e_limit 30) * 10))); do [[ $(wc -l <"$notes" 2>/dev/null || echo 0) == 2 ]] && break; sleep 0.1; done
[[ $(wc -l <"$notes") == 2 ]] || fail "the demo repository's notes.txt does not hold the turn's change"

read -r wx wy < <(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1 |
  xargs -I{} xdotool getwindowgeometry --shell {} | awk -F= '/^X=/{x=$2}/^Y=/{y=$2}END{print x, y}')
read -r bx by < <(grep -o 'E2E: rollback at [0-9]* [0-9]*' "$out/gui.err" | head -1 | awk '{print $4, $5}')
# Over the message first, then onto its control, as a hand moves.
xdotool mousemove $((wx + bx - 200)) $((wy + by - 20))
sleep 0.2
xdotool mousemove $((wx + bx)) $((wy + by))
screenshot "$out/gui.err" "control" "$out/rollback-control.png" 30
xdotool click 1
screenshot "$out/gui.err" "confirm" "$out/rollback-confirm.png" 30
wait_step "$out/gui.err" "confirm at" 10
read -r cx cy < <(grep -o 'E2E: confirm at [0-9]* [0-9]*' "$out/gui.err" | head -1 | awk '{print $4, $5}')
xdotool mousemove $((wx + cx)) $((wy + cy)) click 1
screenshot "$out/gui.err" "rolled-back" "$out/rollback-after.png" 30 "$out/rollback-confirm.png"
wait_step "$out/gui.err" "rollback ok" 30

[[ $(cat "$notes") == "第一行笔记" ]] || fail "notes.txt was not restored: $(cat "$notes")"
for shot in control confirm after; do check_shot "$out/rollback-$shot.png"; done
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "rollback end to end: all checks passed; screenshots in $out/rollback-*.png"
