#!/usr/bin/env bash
# Runs a command with openbox managing the windows (reparenting, _NET_CLIENT_LIST), on the
# display the caller provides; skips (77) when openbox is not installed.
if ! command -v openbox >/dev/null 2>&1; then
  echo "SKIP: openbox is not installed (scripts/setup installs it); window-manager test not run"
  exit 77
fi
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null' EXIT
# The manager announces itself on the root window once it manages windows.
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
for _ in $(seq 100); do
  managed && break
  sleep 0.1
done
if ! managed; then
  echo "openbox did not start managing the display" >&2
  exit 1
fi
"$@"
