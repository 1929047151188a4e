#!/usr/bin/env bash
# End-to-end check of the browser's plumbing in kyn-gui against kyn-core-fake's demo:
# the live-frame route answers "no frame" until kyn-core sends one and then serves the
# JPEG; a frame inside the app's page cannot call a bound method while the top frame
# can; the native host starts with the main window, registers with kyn-core and answers
# the command kyn-core sends, before the browser panel is opened.
#   browser_relay_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "browser relay end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/browser_relay.js" "$here/browser_relay.js"

pid=""

# kyn-core answers the start of picking with one live frame of its browser, a 16x12 JPEG.
convert -size 16x12 xc:'#1b6fe0' "$out/frame.jpg"
python3 - "$out/frame.jpg" "$out/core-requests.jsonl" >"$out/core-script.json" <<'PY'
import base64, json, sys
frame = "data:image/jpeg;base64," + base64.b64encode(open(sys.argv[1], "rb").read()).decode()
event = {"version": "1", "event_id": "relay-frame", "event_type": "browser.frame", "session_id": "", "turn_id": "",
         "source": "kyn-core-fake",
         "payload": {"dataUrl": frame, "ts": 1000, "meta": {"deviceWidth": 16, "deviceHeight": 12}}}
# When picking stops it asks for a file to upload.
upload = dict(event, event_id="relay-upload", event_type="browser.upload.needed", payload={"request_id": "up-1"})
print(json.dumps({"record": {"requests": sys.argv[2]},
                  "methods": {"browser/pick_start": {"result": {"ok": True},
                                                     "notify": [{"method": "event", "params": event}]},
                              "browser/pick_stop": {"result": {"ok": True},
                                                    "notify": [{"method": "event", "params": upload}]}}}))
PY
frame_bytes=$(stat -c %s "$out/frame.jpg")
KYN_CORE_FAKE_SCRIPT=$out/core-script.json KYN_GUI_TEST_SCRIPT="$out/browser_relay.js" "$gui" --workspace "$out/ws" \
  >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
# The file chooser takes the keys a user types: a window manager gives it the focus.
window_manager
wait_step "$out/gui.err" "upload asked: up-1" 120
echo "to upload" >"$out/ws/upload me.txt"
answer_file_dialog "选择附件" "$out/ws/upload me.txt" 60
screenshot "$out/gui.err" relay "$out/browser-relay.png" 120
wait_step "$out/gui.err" "relay ok" 30

expect() {  # text the page logged, what it shows
  grep -qF -- "E2E: $1" "$out/gui.err" || fail "$2 (page said: $(grep -o "E2E: ${1%%:*}:.*" "$out/gui.err" | head -1))"
}
expect "frame before: 404 no frame" "the frame route answers before any frame"
expect 'pick start: {"picking":true}' "picking does not start at kyn-core"
expect 'frame event: {"type":"browser.frame","payload":{"ts":1000,"meta":{"deviceWidth":16,"deviceHeight":12}}}' \
  "the frame event reaches the page with its image"
expect "frame after: 200 image/jpeg $frame_bytes 255 216" "the frame route does not serve the JPEG"
expect "frame image: 16x12" "the served frame is no image"
expect "frame call: plugin frames cannot call the native runtime / 403 plugin frames cannot call the native runtime" \
  "a frame inside the page reached the runtime"
expect 'top call: answered' "the top frame's call did not pass"
expect "host: webkit" "the native host did not start"

# kyn-gui's log: the host registered with kyn-core and answered the command it sent.
logs=$(grep -rl --include='*.log' "bridge.browser_host" "$out" || true)
[[ -n "$logs" ]] || fail "kyn-gui logged nothing of the browser host"
deadline=$((SECONDS + $(e2e_limit 30)))
until grep -h "bridge.browser_host.command.done" $logs 2>/dev/null | grep -q "demo-browser-"; do
  ((SECONDS < deadline)) || fail "the command kyn-core sent after the registration was not answered"
  nap 0.2
done
grep -qh "bridge.browser_host.registered" $logs || fail "the host never registered with kyn-core"
grep -qh "plugin_isolation.call_refused" $logs || fail "the refused frame call left no trace in the log"
# kyn-core got the file the user chose for its upload request.
python3 - "$out/core-requests.jsonl" "$out/ws/upload me.txt" <<'PY' || fail "kyn-core was not given the chosen file"
import json, sys
provided = [r["params"] for r in map(json.loads, open(sys.argv[1])) if r.get("method") == "browser/upload_provide"]
assert provided == [{"request_id": "up-1", "paths": [sys.argv[2]]}], provided
PY
check_shot "$out/browser-relay.png"

kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "browser relay end to end: all checks passed; screenshot in $out/browser-relay.png"
