#!/usr/bin/env bash
# Runs a command on a virtual display with its own session bus; skips (77) without xvfb-run.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run is not installed (scripts/setup installs xvfb); desktop test not run"
  exit 77
fi
runner=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp")
command -v dbus-run-session >/dev/null 2>&1 && runner+=(dbus-run-session --)
WEBKIT_DISABLE_COMPOSITING_MODE=1 exec "${runner[@]}" "$@"
