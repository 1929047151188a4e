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
"$(dirname "$0")/../shell/run_with_window_manager.sh" "$@"
