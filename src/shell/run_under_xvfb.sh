#!/usr/bin/env bash
# Runs a command on a virtual display of its own with its own session bus; skips (77)
# without Xvfb. Xvfb picks the display number itself (-displayfd): xvfb-run -a guesses a
# free one, and tests started together guess the same, so one of them meets the other's
# server and its cookie is refused.
#   run_under_xvfb.sh [--screen WxHxD] command [arguments...]
set -uo pipefail
screen=1280x1024x24
if [[ "${1:-}" == --screen ]]; then
  screen=$2
  shift 2
fi
for tool in Xvfb xauth; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/setup installs xvfb and xauth); desktop test not run"
    exit 77
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/kyn-display.XXXXXX")
xvfb=""
child=""
cleanup() {
  [[ -n "$child" ]] && kill "$child" 2>/dev/null
  [[ -n "$xvfb" ]] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# The server takes every cookie in its file, whatever display the entry names; the
# client's entry names the display once the server has said which it is.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -q -f "$dir/server" add :0 . "$cookie" 2>/dev/null
mkfifo "$dir/displayfd"
# -noreset: by default the server resets when its last client leaves and drops the connections
# it is taking meanwhile; a program slow to connect (a compositor, a window manager) while a
# quick client polls came and went was refused ("Can't open display") on a busy machine.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$dir/server" 3>"$dir/displayfd" 2>"$dir/xvfb.log" &
xvfb=$!
number=""
read -r -t 60 number <"$dir/displayfd"
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "the virtual display did not start:"
  cat "$dir/xvfb.log"
  exit 1
fi
export DISPLAY=":$number" XAUTHORITY="$dir/client"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie" 2>/dev/null
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# A private folder with a short path, gone with the display: a socket's path holds at most
# 107 bytes, which a folder deep in a checkout's build tree can exceed.
export KYN_XVFB_DIR=$dir

runner=()
command -v dbus-run-session >/dev/null 2>&1 && runner=(dbus-run-session --)
"${runner[@]}" "$@" &
child=$!
wait "$child"
status=$?
child=""
exit "$status"
