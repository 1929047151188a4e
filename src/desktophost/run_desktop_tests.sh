#!/usr/bin/env bash
# Runs the desktop-control tests on a virtual display with a session bus (which brings up the
# accessibility bus) and a window manager (which names the active window).
if [[ "${1:-}" != "--inner" ]]; then
  for tool in Xvfb dbus-run-session openbox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed (scripts/setup installs it); desktop-control tests not run"
      exit 77
    fi
  done
  exec "$(dirname "$0")/../shell/run_under_xvfb.sh" bash "$0" --inner "$@"
fi
shift
"$(dirname "$0")/../../tests/accessibility.sh" on
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null' EXIT
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
"$@"
