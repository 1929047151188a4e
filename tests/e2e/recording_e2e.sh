#!/usr/bin/env bash
# End-to-end check of screen recording: kyn-gui against kyn-core-fake's demo records
# the virtual display for three seconds from the composer's panel; the recording is
# listed, renamed and moved to the Trash from the settings page. Only kyn-core's
# environment learns the endpoint: a terminal's shell does not, and the endpoint
# refuses a caller without the token.
#   recording_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "recording end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/recording.js" "$here/recording.js"

pid=""

KYN_GUI_TEST_SCRIPT="$out/recording.js" "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" recording-panel "$out/recording-panel.png" 90
wait_step "$out/gui.err" "recording started" 30

environ_of() { tr '\0' '\n' <"/proc/$1/environ"; }
core_pid=$(pgrep -P "$pid" -f kyn-core-fake | head -1)
[[ -n "$core_pid" ]] || fail "no kyn-core child"
address=$(environ_of "$core_pid" | sed -n 's/^KYN_RECORDING_HOST=//p')
[[ "$address" =~ ^http://127\.0\.0\.1:[0-9]+/[0-9a-f]{64}$ ]] || fail "kyn-core's environment lacks the endpoint ($address)"
shell_pid=""
for _ in $(seq 1 100); do
  shell_pid=$(pgrep -P "$pid" -x bash | head -1 || true)
  [[ -n "$shell_pid" ]] && break
  nap 0.1
done
[[ -n "$shell_pid" ]] || fail "no terminal shell started"
if environ_of "$shell_pid" | grep -q '^KYN_RECORDING_HOST='; then fail "a terminal inherited the recording endpoint"; fi
grep -q "$address" "$out"/gui.* "$out"/state -r 2>/dev/null && fail "the endpoint's address was written down"
base=${address%/*}
token=${address##*/}
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{"action":"status"}' "$base/")
[[ "$code" == 403 ]] || fail "a request without the token got $code"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$base/")
[[ "$code" == 403 ]] || fail "a GET got $code"
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer $token" -H "Origin: http://x" -d '{"action":"status"}' "$base/")
[[ "$code" == 403 ]] || fail "a request with an Origin got $code"
status=$(curl -s -X POST -H "Authorization: Bearer $token" -d '{"action":"status"}' "$base/")
grep -q '"phase":"recording"' <<<"$status" || fail "the endpoint does not report the recording: $status"

screenshot "$out/gui.err" recording-live "$out/recording-live.png" 30
screenshot "$out/gui.err" recording-saved "$out/recording-saved.png" 60
# The page waits at its next screenshot, so the file is still under its first name here.
wait_step "$out/gui.err" "listed: " 30
file=$(grep -o 'E2E: listed: .*' "$out/gui.err" | head -1 | sed 's/^E2E: listed: //')
videos=$(find "$HOME" -type d -name "KYN Recordings" | head -1)
[[ -s "$videos/$file" ]] || fail "no recording at $videos/$file"
if command -v ffprobe >/dev/null 2>&1; then
  codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$videos/$file")
  [[ "$codec" == h264 ]] || fail "the recording is not H.264 ($codec)"
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$videos/$file")
  # The page stops after its screenshot, which a busy machine can hold up: only the lower bound is firm.
  python3 -c "import sys; sys.exit(0 if float('$seconds') >= 2.5 else 1)" || fail "the recording lasts $seconds s"
fi
screenshot "$out/gui.err" recording-list "$out/recording-list.png" 30
# Looked for before the screenshot is acknowledged: the page deletes the file once it is.
wait_step "$out/gui.err" "renamed: e2e demo.mp4" 30
[[ -s "$videos/e2e demo.mp4" ]] || fail "the renamed file is missing"
screenshot "$out/gui.err" recording-renamed "$out/recording-renamed.png" 30
screenshot "$out/gui.err" recording-deleted "$out/recording-deleted.png" 30
wait_step "$out/gui.err" "recording ok" 30
[[ ! -e "$videos/e2e demo.mp4" ]] || fail "the deleted recording is still in its folder"
find "$out" -path '*Trash/files/e2e demo.mp4' | grep -q . || fail "the deleted recording is not in the Trash"
[[ -z "$(find "$videos" -name '.kyn-recording-*')" ]] || fail "a capture folder was left behind"

for png in "$out"/recording-*.png; do
  check_shot "$png"
done
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "recording end to end: all checks passed; screenshots in $out"
