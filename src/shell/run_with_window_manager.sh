#!/usr/bin/env bash
# Runs a command with openbox managing the windows (reparenting, _NET_CLIENT_LIST), on the
# display the caller provides; skips (77) when openbox is not installed.
if ! command -v openbox >/dev/null 2>&1; then
  echo "SKIP: openbox is not installed (scripts/setup installs it); window-manager test not run"
  exit 77
fi
log=$(mktemp)
openbox --sm-disable >"$log" 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null; rm -f "$log"' EXIT
# openbox announces itself on the root window early in its start and publishes its client list
# last; a window mapped in between was seen never to be mapped. On a busy machine the start can
# take long: the wait ends when it is done or when openbox has ended (CTest bounds a hang).
managed() { xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "^_NET_CLIENT_LIST(WINDOW)"; }
until managed; do
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "openbox did not start managing the display: $(tail -5 "$log")" >&2
    exit 1
  fi
  sleep 0.1
done
"$@"
status=$?
# A window the manager never maps holds a test up to its limit: say whether openbox was still
# there and what it said.
if ((status != 0)); then
  kill -0 "$wm" 2>/dev/null && echo "openbox was still running" >&2 || echo "openbox had ended" >&2
  echo "openbox said: $(tail -5 "$log")" >&2
fi
exit "$status"
