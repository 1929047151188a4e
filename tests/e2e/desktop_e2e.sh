#!/usr/bin/env bash
# End-to-end check of desktop control: a small GTK window runs beside kyn-gui under a window
# manager; with the desktop's accessibility off the settings page says what to turn on; once
# it is on, desktop control is turned on from the settings page, kyn-core-fake's agent
# presses the window's button through kyn-gui, and the window's label says so.
#   desktop_e2e.sh <kyn-gui> <kyn-core-fake> <output folder> <fixture window> <kyn-desktop-call>
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  KYN_E2E_DESKTOP_FIXTURE=$(realpath "${4:?fixture window program}")
  KYN_E2E_DESKTOP_CALL=$(realpath "${5:?kyn-desktop-call}")
  export KYN_E2E_DESKTOP_FIXTURE KYN_E2E_DESKTOP_CALL
  for tool in openbox dbus-run-session xprop python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed; desktop end-to-end test not run"; exit 77; }
  done
fi
# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "desktop end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/desktop.js" "$here/desktop.js"

pid=""
wm=""
fixture=""
cleanup() {
  for p in "$pid" "$fixture" "$wm"; do
    end_child "$p"
  done
}

# The window manager names the active window, which the host refuses to drive.
window_manager

# The session's accessibility starts off, before any toolkit application starts the bus.
"$here/../accessibility.sh" off

"$KYN_E2E_DESKTOP_FIXTURE" --title "kyn fixture" --size 420x260 --at 900,600 >"$out/fixture.out" 2>"$out/fixture.err" &
fixture=$!
wait_until 60 "grep -q '^ready' \"\$out/fixture.out\" 2>/dev/null" || fail "the fixture window did not start"
fixture_pid=$(awk '/^ready/ {print $2; exit}' "$out/fixture.out")

# The fixture's label ("Ready" at start) as the accessibility bus reports it; the host reads
# no window while it is the active one, so only once kyn-gui has taken the front.
label_text() {
  local reply wid
  coproc CALL { "$KYN_E2E_DESKTOP_CALL" - 2>>"$out/call.err"; }
  echo "{\"operation\":\"windows\",\"pid\":$fixture_pid}" >&"${CALL[1]}"
  read -r -t "$(e2e_limit 10)" reply <&"${CALL[0]}" || return 1
  echo "$reply" >>"$out/call.log"
  wid=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["result"][0]["target"]["window_id"])' "$reply") ||
    return 1
  echo "{\"operation\":\"inspect\",\"target\":{\"pid\":$fixture_pid,\"window_id\":\"$wid\"}}" >&"${CALL[1]}"
  read -r -t "$(e2e_limit 10)" reply <&"${CALL[0]}" || return 1
  echo "$reply" >>"$out/call.log"
  exec {CALL[1]}>&-
  wait "$CALL_PID" 2>/dev/null || true
  python3 -c '
import json, sys
for e in json.loads(sys.argv[1])["result"]["elements"]:
    t = e.get("title", "")
    if e.get("role") == "label" and (t == "Ready" or t.startswith("Pressed")):
        print(t)
' "$reply"
}

export KYN_FAKE_DESKTOP_TARGET="kyn fixture"
KYN_GUI_TEST_SCRIPT=$out/desktop.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
wait_step "$out/gui.err" "screenshot permission\b" 180
capture "$out/desktop-permission.png"
"$here/../accessibility.sh" on
touch "$KYN_GUI_TEST_ACK_DIR/permission"
screenshot "$out/gui.err" "strip" "$out/desktop-strip.png" 180
wait_step "$out/gui.err" "screenshot pressed\b" 30
label=""
# The agent presses once it has found the window: on a busy machine that takes a while, but
# the page turns control off once its screenshot step has waited a minute.
deadline=$((SECONDS + $(e2e_limit 55)))
while ((SECONDS < deadline)); do
  label=$(label_text || true)
  [[ "$label" == Pressed\ * ]] && break
  nap 0.25
done
# One press, unless a failed step turned control off after the press and the agent tried again
# (a busy accessibility bus can time out after the action was done).
if [[ "$label" != "Pressed 1" ]]; then
  [[ "$label" =~ ^Pressed\ [2-4]$ ]] && sed -n '/target selected/,$p' "$out/gui.err" | grep -q "control went off" ||
    fail "the fixture's label reads \"$label\", not \"Pressed 1\""
  echo "pressed again after a failed step: $label"
fi
touch "$KYN_GUI_TEST_ACK_DIR/pressed"
wait_step "$out/gui.err" "desktop ok" 60
check_shot "$out/desktop-strip.png"
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "desktop end to end: all checks passed; screenshots in $out"
