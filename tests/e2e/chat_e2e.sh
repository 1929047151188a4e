#!/usr/bin/env bash
# End-to-end chat check of kyn-gui with kyn-core-fake in demo mode: a message is sent
# from the page and its reply streams in, an approval is answered from its card, a
# fenced code block is highlighted by the page's worker, and
# after a restart the conversation is shown again. Then the session list as a new
# user meets it: a second conversation, switching, stop, decline, retry, archive and
# the collapsed sidebar; and after another restart, against a kyn-core without
# turn/resume, what 重试 shows. Screenshots are taken at each step and checked.
#   chat_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "chat end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
for phase in phase1 phase3 phase4; do
  page_script "$out/$phase.js" "$here/$phase.js"
done

pid=""
cleanup() {
  local p
  for p in "$pid" "${wm:-}"; do
    end_child "$p"
  done
  pkill -P $$ -f kyn-core-fake 2>/dev/null || true
  remove_user_folders
}
user_folder ws

start_gui() {  # name, page script
  KYN_GUI_TEST_SCRIPT=$2 "$gui" --workspace "$ws" >"$out/$1.out" 2>"$out/$1.err" &
  pid=$!
}
stop_gui() {
  local corepid status=0
  corepid=$(pgrep -P "$pid" -f kyn-core-fake || true)
  kill -TERM "$pid"
  wait "$pid" || status=$?
  pid=""
  ((status == 0)) || fail "kyn-gui exited with status $status after SIGTERM"
  wait_until 5 '[[ -z "$corepid" ]] || ! kill -0 "$corepid" 2>/dev/null' || fail "kyn-core-fake outlived kyn-gui"
}

# 1. Send, watch the reply stream in, answer an approval.
rm -f "$out/pace"
KYN_CORE_FAKE_PACE_FILE=$out/pace start_gui gui1 "$out/phase1.js"
wait_step "$out/gui1.err" "reply shown in part" 90
touch "$out/pace"
wait_step "$out/gui1.err" "reply streamed" 90
# Without a GPU the page paints without compositing, and kyn-gui's own process maps no
# GL driver; its web process, which needs EGL to start, still has one.
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then
  descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
  webpid=""
  for p in $(descendants "$pid"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == WebKitWebProces ]] && { webpid=$p; break; }
  done
  [[ -n "$webpid" ]] || fail "kyn-gui has no web process"
  ! grep -qE 'libEGL_mesa|libLLVM' "/proc/$pid/maps" || fail "kyn-gui maps a GL driver without a GPU"
  grep -q 'libEGL_mesa' "/proc/$webpid/maps" || fail "the web process has no EGL driver"
fi
screenshot "$out/gui1.err" finished "$out/chat-finished.png" 10
screenshot "$out/gui1.err" approval "$out/chat-approval.png" 30
wait_step "$out/gui1.err" "phase1 ok" 120
check_shot "$out/chat-finished.png"
check_shot "$out/chat-approval.png"
differs "$out/chat-finished.png" "$out/chat-approval.png"
stop_gui

# The reply was saved in kyn-core's store, not only shown.
store=$(find "$out" -name fake-demo.json | head -1)
[[ -n "$store" ]] || fail "kyn-core-fake kept no store"
python3 - "$store" <<'PY' || fail "the saved transcript is not what was sent"
import json, sys
state = json.load(open(sys.argv[1]))
contents = [m.get("content", "") for s in state["sessions"] for m in s["messages"]]
for text in ("hello from the end to end test", "please approve this echo"):
    assert sum(text in c for c in contents) >= 2, (text, contents)
PY

# Takes the screenshots a page script asks for, in order; each shows something and
# differs from the one before.
shots() {  # log file, phase, names...
  local log=$1 phase=$2 prev="" name
  shift 2
  for name in "$@"; do
    wait_step "$log" "screenshot $name\b" 90
    capture "$out/$phase-$name.png" "$prev"
    check_shot "$out/$phase-$name.png"
    if [[ -n "$prev" ]]; then
      # A busy machine may paint the step a little after the page asked: look again,
      # while the page waits for the acknowledgement.
      local tries=0
      while ((shot_differing <= 500)); do
        ((++tries <= 20)) || fail "screenshot $name does not differ from the one before ($shot_differing pixels)"
        nap 0.25
        capture "$out/$phase-$name.png" "$prev"
      done
    fi
    touch "$KYN_GUI_TEST_ACK_DIR/$name"
    prev=$out/$phase-$name.png
  done
}

# 2. A restart shows the conversation again. Then the sessions: 新对话, switching, stop,
# decline, retry, archive, collapsed sidebar. 停止 and 拒绝 are clicked with the real
# pointer, under a window manager.
window_manager
start_gui gui3 "$out/phase3.js"
shots "$out/gui3.err" sessions restored new-chat second-session switched-back running
x_click "$out/gui3.err" stop 1 90
shots "$out/gui3.err" sessions stopped approval
x_click "$out/gui3.err" decline 1 90
shots "$out/gui3.err" sessions declined retried archived collapsed
wait_step "$out/gui3.err" "phase3 ok" 60
stop_gui
python3 - "$store" <<'PY' || fail "kyn-core-fake did not keep the first session archived"
import json, sys
state = json.load(open(sys.argv[1]))
archived = [s for s in state["sessions"] if s.get("archived")]
assert len(archived) == 1 and any("hello from the end to end test" in m.get("content", "") for m in archived[0]["messages"]), archived
PY

# 3. A restart against a kyn-core without turn/resume.
cat >"$out/no-resume.json" <<'JSON'
{"methods": {"turn/resume": {"error": {"code": -32601, "message": "method not found: turn/resume"}}}}
JSON
KYN_CORE_FAKE_SCRIPT=$out/no-resume.json start_gui gui4 "$out/phase4.js"
shots "$out/gui4.err" old-core restored retry-unsupported
wait_step "$out/gui4.err" "phase4 ok" 60
stop_gui
echo "chat end to end: all checks passed; screenshots in $out"
