#!/usr/bin/env bash
# End-to-end check of the main window with real X input (xdotool), as a new user meets
# it on a 1280x1024 screen: on the first start a click on the send button sends (the
# desktop pet keeps off it); a click on the title bar does not glue the window to the
# pointer, a drag moves it and a double-click maximises and restores it, with a window
# manager and without one; a proxy address typed and left with Tab is saved and kept
# across a restart; the browser's address field, clicked and typed into, opens a
# loopback page given without a scheme, and a closed port says why it failed.
#   window_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

export KYN_E2E_SCREEN=1280x1024x24
# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "main window end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
command -v xdotool >/dev/null 2>&1 || { echo "SKIP: xdotool is not installed (scripts/setup installs it)"; exit 77; }
command -v openbox >/dev/null 2>&1 || { echo "SKIP: openbox is not installed (scripts/setup installs it)"; exit 77; }

pid=""
wm=""
web=""
cleanup() {
  local p ended=0
  for p in "$pid" "$wm" "$web"; do
    [[ -n "$p" ]] || continue
    end_process "$p" || ended=1
  done
  ((ended == 0)) || exit 1
}

# A loopback page served over plain http, and a port nothing listens on.
mkdir -p "$out/site"
echo '<!doctype html><title>E2E loopback</title><body style="background:#00c0c0">loopback page</body>' >"$out/site/x.html"
# The server takes a free port itself and says which: a port picked beforehand may be taken
# by another test between the pick and the server's start.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$out/site" >"$out/http.log" 2>&1 &
web=$!
wait_until 60 'grep -q "^Serving HTTP on .* port [0-9]" "$out/http.log"' || fail "the loopback page server did not start"
port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$out/http.log" | head -1)
closed=$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
echo "window.KYN_E2E_CLOSED_PORT = $closed;" >"$out/ports.js"
page_script "$out/window.js" "$out/ports.js" "$here/window.js"
page_script "$out/window_kept.js" "$here/window_kept.js"
echo "window.KYN_E2E_TITLEBAR_ONLY = true;" >"$out/bare.js"
page_script "$out/window_bare.js" "$out/bare.js" "$here/window.js"

stop_wm() {
  end_child "$wm"
  wm=""
}
start_gui() {  # page script, log name
  KYN_GUI_TEST_SCRIPT=$1 "$gui" --workspace "$out/ws" >"$out/$2.out" 2>"$out/$2.err" &
  pid=$!
}
stop_gui() {
  kill -TERM "$pid"
  wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
  pid=""
}
main_window() {
  xdotool search --onlyvisible --pid "$pid" --name '^KYN Agent$' 2>/dev/null | head -1
}
# The main window's top-left corner on the screen, and its size.
geometry() {
  local id
  id=$(main_window)
  [[ -n "$id" ]] || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
# The screen point of a page point the page logged ("E2E: <name> at x y").
point() {  # log file, name
  local px py wx wy
  read -r px py < <(grep -o "E2E: $2 at [0-9-]* [0-9-]*" "$1" | tail -1 | awk '{print $(NF-1), $NF}')
  read -r wx wy < <(main_window_origin)
  echo $((wx + px)) $((wy + py))
}

# Title bar: a click and a move leave the window where it was; a held drag moves it.
check_titlebar() {  # log file, what
  local tx ty x0 y0 x1 y1 w h
  read -r tx ty < <(point "$1" titlebar)
  read -r x0 y0 _ < <(geometry)
  xdotool mousemove "$tx" "$ty" click 1
  sleep 0.3
  for i in 1 2 3 4 5 6; do xdotool mousemove $((tx + 20 * i)) $((ty + 15 * i)); sleep 0.05; done
  sleep 0.5
  read -r x1 y1 _ < <(geometry)
  [[ "$x1 $y1" == "$x0 $y0" ]] || fail "$2: a click on the title bar glued the window to the pointer ($x0,$y0 -> $x1,$y1)"
  # A second click must not start a move either.
  xdotool click 1
  sleep 0.3
  read -r tx ty < <(point "$1" titlebar)
  xdotool mousemove "$tx" "$ty" mousedown 1
  # The move begins once the app has taken the press, which a busy machine delays: the
  # pointer goes on moving with the button held until the window follows (or the limit).
  local i=0 deadline=$((SECONDS + $(e2e_limit 10)))
  until [[ "$(geometry | cut -d" " -f1,2)" != "$x0 $y0" ]] || ((SECONDS >= deadline)); do
    i=$((i % 10 + 1))
    xdotool mousemove $((tx - 6 * i)) $((ty + 4 * i))
    nap 0.05
  done
  xdotool mouseup 1
  [[ "$(geometry | cut -d" " -f1,2)" != "$x0 $y0" ]] || fail "$2: a drag of the title bar did not move the window"
  read -r x1 y1 _ < <(geometry)
  sleep 0.3
  xdotool mousemove $((tx + 100)) $((ty + 100))
  sleep 0.5
  [[ "$(geometry | cut -d' ' -f1,2)" == "$x1 $y1" ]] || fail "$2: the window went on following the pointer after the drag"
  echo "$2: the title bar moved the window from $x0,$y0 to $x1,$y1 only while held"
}

window_manager
start_gui "$out/window.js" gui
wait_step "$out/gui.err" "send at " 120
wait_until 30 '[[ -n "$(main_window)" ]]' || fail "no main window"
read -r sx sy < <(point "$out/gui.err" send)
read -r kx ky kw kh < <(grep -o 'E2E: pet at [0-9-]* [0-9-]* [0-9]* [0-9]*' "$out/gui.err" | awk '{print $4, $5, $6, $7}')
if ((sx >= kx && sx < kx + kw && sy >= ky && sy < ky + kh)); then
  fail "the pet ($kx,$ky ${kw}x$kh) lies over the send button at $sx,$sy"
fi
xdotool mousemove "$sx" "$sy" click 1
wait_step "$out/gui.err" "sent" 30
wait_step "$out/gui.err" "titlebar at " 60
screenshot "$out/gui.err" window-moves "$out/window-first.png" 60
check_titlebar "$out/gui.err" "with openbox"

# A double-click maximises and a second one restores.
read -r fx fy < <(grep -o "E2E: titlebar at [0-9-]* [0-9-]*" "$out/gui.err" | tail -1 | awk '{print $(NF-1), $NF}')
read -r wx wy < <(main_window_origin)
read -r _ _ w0 h0 < <(geometry)
xdotool mousemove $((wx + fx)) $((wy + fy)) click --repeat 2 --delay 80 1
wait_until 10 '[[ "$(geometry | cut -d" " -f3)" == 1280 ]]' || fail "a double-click on the title bar did not maximise the window ($(geometry))"
# The app toggles by the state the window manager announces, which may come after the new
# size: a user sees the window maximised before clicking again.
wait_until 10 'xprop -id "$(main_window)" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ' ||
  fail "the window manager did not announce the window maximised"
# The maximised page names an empty point of its wider title bar.
wait_until 10 'grep -q "E2E: titlebar at [0-9-]* [0-9-]* 1280$" "$out/gui.err"' || fail "the maximised page did not name its title bar"
# GTK takes a press within twice the double-click time (800 ms here) of a double-click's first
# press, and within the double-click distance of it in the window, for a third click, and the
# page then sees no double-click in the pair: the second double-click goes to an empty point of
# the bar well apart from the first, where it starts a count of its own however soon it comes.
read -r y xs < <(grep -o "E2E: titlebar empty at .*" "$out/gui.err" | tail -1 | cut -d" " -f5-)
x=""
for c in $xs; do
  if ((c - fx >= 16 || fx - c >= 16)); then
    x=$c
    break
  fi
done
[[ -n "$x" ]] || fail "the maximised title bar has no empty point apart from $fx,$fy ($xs)"
read -r wx wy < <(main_window_origin)
xdotool mousemove $((wx + x)) $((wy + y)) click --repeat 2 --delay 80 1
wait_until 10 '[[ "$(geometry | cut -d" " -f3,4)" == "$w0 $h0" ]]' || fail "a second double-click did not restore the window ($(geometry))"

read -r px py < <(point "$out/gui.err" proxy)
xdotool mousemove "$px" "$py" click 1
sleep 0.3
xdotool type --delay 20 "http://127.0.0.1:7890"
xdotool key Tab
touch "$KYN_GUI_TEST_ACK_DIR/proxy-typed"
screenshot "$out/gui.err" proxy "$out/window-proxy.png" 60

screenshot "$out/gui.err" palette "$out/window-palette.png" 60
wait_step "$out/gui.err" "address at " 90
read -r ax ay < <(point "$out/gui.err" address)
xdotool mousemove "$ax" "$ay" click 1
sleep 0.3
xdotool type --delay 20 "127.0.0.1:$port/x.html"
xdotool key Return
screenshot "$out/gui.err" browser "$out/window-browser.png" 60
cyan=$(convert "$out/window-browser.png" -fuzz 4% -fill black +opaque '#00c0c0' -fill white -opaque '#00c0c0' -format '%[fx:mean]' info:)
python3 -c "import sys; sys.exit(0 if float('$cyan') > 0.02 else 1)" || fail "the loopback page is not drawn (cyan share $cyan)"
screenshot "$out/gui.err" refused "$out/window-refused.png" 60
wait_step "$out/gui.err" "window ok" 30
stop_gui

start_gui "$out/window_kept.js" gui2
wait_step "$out/gui2.err" "proxy kept" 120
stop_gui

# Without a window manager GTK moves the window itself.
stop_wm
start_gui "$out/window_bare.js" gui3
wait_step "$out/gui3.err" "titlebar at " 120
wait_until 30 '[[ -n "$(main_window)" ]]' || fail "no main window without a window manager"
check_titlebar "$out/gui3.err" "without a window manager"
stop_gui
echo "window ok"
