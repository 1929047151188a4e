#!/usr/bin/env bash
# Headless smoke test of the desktop shell, driven through the demo program:
# bound calls, 1000 ordered events, clipboard, refused navigation, a frameless
# window on screen (screenshot), and a second launch that forwards its arguments.
#   smoke.sh <kyn-shell-demo> <output folder>
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIP: Xvfb is not installed (scripts/setup installs xvfb); desktop smoke test not run"
    exit 77
  fi
  demo=$(realpath "$1")
  out=$2
  rm -rf "$out"
  mkdir -p "$out"
  exec "$(dirname "$0")/../../src/shell/run_under_xvfb.sh" bash "$0" --inner "$demo" "$out"
fi

demo=$2
out=$3
log=$out/demo.log
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# Caches and page storage of this run only.
export XDG_CACHE_HOME=$out/cache XDG_DATA_HOME=$out/data
fail() {
  echo "FAIL: $*"
  echo "--- demo output ---"
  cat "$log" 2>/dev/null || true
  exit 1
}
# Waits for what the demo reports rather than for time: limits are generous because
# they only bound a failing run, and a loaded machine must never reach them.
wait_for_line() {  # pattern, seconds[, file]
  local deadline=$((SECONDS + $2)) file=${3:-$log}
  until grep -q -- "$1" "$file" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}

# A page of another origin, served on loopback, that the app must not navigate to.
mkdir -p "$out/foreign"
echo "foreign page" >"$out/foreign/elsewhere"
# The log exists before the server starts: the redirection below is made in the background
# child, and the poll for its port, reading it first, failed the test (set -e) when it won.
: >"$out/foreign.log"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$out/foreign" >"$out/foreign.log" 2>&1 &
server=$!
pid=""
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap cleanup EXIT
port=""
for _ in $(seq 600); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$out/foreign.log" | head -1)
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || fail "loopback page server did not start"

"$demo" --instance-dir "$out/instance" --foreign "http://127.0.0.1:$port/" >"$log" 2>"$out/demo.err" &
pid=$!

wait_for_line '^DONE' 200 || fail "the demo page did not finish"
grep -q '^RUNTIME_READY' "$log" || fail "the page runtime never reported ready"
# Reported by a separate call that a loaded machine may answer after DONE.
wait_for_line '^FIRST_PAINT ' 60 || fail "no first paint reported"
for check in echo error middleware events clipboard clipboard-files navigation-refused; do
  grep -q "^CHECK $check ok" "$log" || fail "check '$check' did not pass"
done
if grep -q '^CHECK .* FAIL' "$log"; then fail "a page check failed"; fi
# The page does not wait for the shell's refusals (it cannot see them), nor for the
# loopback server's log: wait for both here.
wait_for_line 'navigation_refused.*/elsewhere' 60 "$out/demo.err" || fail "the navigation was not refused by the shell"
wait_for_line 'navigation_refused.*/linked' 60 "$out/demo.err" || fail "the link was not refused by the shell"
wait_for_line '"GET /framed' 60 "$out/foreign.log" || fail "a frame of another origin was kept from loading"

# The frameless window: no decorations asked of the window manager, and the
# page's own title bar painted at the window's top-left corner.
# The demo's window is 900x600; GTK's helper windows carry the app name too.
wid=$(xwininfo -root -tree | awk '/"kyn shell demo": .* 900x600\+/ {print $1; exit}')
[[ -n "$wid" ]] || fail "demo window not found on the display"
hints=$(xprop -id "$wid" _MOTIF_WM_HINTS)
[[ "$hints" =~ =\ 0x2,\ 0x0 ]] || fail "window asks for decorations: $hints"
geo=$(xwininfo -id "$wid")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geo")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geo")
import -window root "$out/frameless.png"
pixel=$(import -window root -crop "1x1+$((x + 4))+$((y + 4))" txt:- | tail -1)
[[ "$pixel" == *"#2F6F4F"* || "$pixel" == *"#2f6f4f"* || "$pixel" == *"(47,111,79)"* ]] ||
  fail "top-left of the window is not the page's title bar: $pixel"

# Drag-to-move: pressing on the page's title bar (styled --wails-draggable: drag)
# and moving the pointer moves the frameless window. The move starts only when the
# page has passed the press on to the shell, which a loaded machine may delay and
# pointer motion before that is lost: nudge the pointer until the window follows,
# then move about the end point until the window gets there.
if command -v xdotool >/dev/null 2>&1; then
  window_at() {
    geo=$(xwininfo -id "$wid")
    nx=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geo")
    ny=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geo")
  }
  xdotool mousemove $((x + 300)) $((y + 18))
  xdotool mousedown 1
  deadline=$((SECONDS + 60))
  step=0
  window_at
  while ((nx == x && ny == y && SECONDS < deadline)); do
    step=$((step % 10 + 1))
    xdotool mousemove $((x + 300 + step * 10)) $((y + 18 + step * 8))
    sleep 0.1
    window_at
  done
  # A motion that came before the window manager took the move is lost too: keep moving
  # about the end point until the window gets there.
  near_end() { ((nx - x >= 90 && nx - x <= 110 && ny - y >= 70 && ny - y <= 90)); }
  deadline=$((SECONDS + 60))
  step=0
  until near_end || ((SECONDS >= deadline)); do
    step=$((step % 2 + 1))
    xdotool mousemove $((x + 399 + step)) $((y + 98))
    sleep 0.1
    window_at
  done
  xdotool mouseup 1
  near_end ||
    fail "dragging the title bar moved the window from $x,$y to $nx,$ny (expected about +100,+80)"
else
  echo "note: xdotool not installed, drag-to-move not checked"
fi

# A second launch hands its arguments to the first and exits 0.
second=$(timeout 120 "$demo" --instance-dir "$out/instance" kyndemo://open/item second-arg) ||
  fail "second launch failed (status $?)"
[[ "$second" == *FORWARDED* ]] || fail "second launch did not forward: $second"
wait_for_line 'SECOND_LAUNCH .*second-arg' 60 || fail "first instance did not get the arguments"
if grep -q 'SECOND_LAUNCH .*kyndemo:' "$log"; then fail "the link stayed among the plain arguments"; fi
wait_for_line '^URL kyndemo://open/item' 60 || fail "the link was not raised as a launch URL"

# SIGTERM ends the loop like Quit: the program returns from Run and exits 0.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
((status == 0)) || fail "the demo exited with status $status after SIGTERM"
grep -q '^EXIT 0' "$log" || fail "the demo did not leave its loop on SIGTERM"
echo "shell smoke: all checks passed; screenshot at $out/frameless.png"
