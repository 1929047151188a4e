#!/usr/bin/env bash
# End-to-end check of kyn-gui on a 1366×768 screen with a window manager and no compositor:
# the page script opens every page, section, menu and dialog with the preview panel shut and
# open and fails on a box past the window or a squeezed field, choice or name; this script
# checks that the desktop pet at its first place covers none of the chat page's controls and
# shows no black square, and that the reasoning level's list (opened with the real pointer)
# and the diagnostics window lie on the screen. Every view is pictured.
#   small_screen_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

export KYN_E2E_SCREEN=1366x768x24
# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "small screen end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/small_screen.js" "$here/small_screen.js"
# A workspace named as a user's project is, longer than the demo's.
ws=$out/proj-atlas-web
mkdir -p "$ws"
git_repository "$ws"

read -r SW SH < <(xdpyinfo | awk '/dimensions:/{split($2, d, "x"); print d[1], d[2]}')
((SW == 1366 && SH == 768)) || fail "the screen is ${SW}x$SH, not 1366x768"
window_manager

# Every window shown on the screen, as "id x y width height" (frames included).
shown_windows() {
  local id
  for id in $(xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
      /^ +Width:/{w=$2} /^ +Height:/{h=$2} /Map State:/{m=$3} END {if (m == "IsViewable" && w > 1 && h > 1) print id, x, y, w, h}'
  done
}
# Fails on a window that reaches past the screen.
windows_on_screen() {  # what is being checked
  local id x y w h
  while read -r id x y w h; do
    ((x >= 0 && y >= 0 && x + w <= SW && y + h <= SH)) ||
      fail "$1: a window ($(xdotool getwindowname "$id" 2>/dev/null || echo "$id")) at $x,$y ${w}x$h reaches past the ${SW}x$SH screen"
  done < <(shown_windows)
}
# Waits until a window is shown that was not in the list given.
new_window() {  # earlier list, seconds, what
  local deadline=$((SECONDS + $(e2e_limit "$2")))
  until [[ -n "$(comm -13 <(echo "$1" | awk '{print $1}' | sort) <(shown_windows | awk '{print $1}' | sort))" ]]; do
    ((SECONDS < deadline)) || fail "$3 did not show"
    nap 0.1
  done
}

KYN_GUI_TEST_SCRIPT=$out/small_screen.js "$gui" --workspace "$ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
wait_step "$out/gui.err" "controls " 120
windows_on_screen "at the start"

# The pet at its first place: on the screen, over none of the chat page's controls, and drawn
# without the black square its window's clear background would be without a compositor.
wait_step "$out/gui.err" "pet at " 60
read -r PX PY PW PH < <(grep -o 'E2E: pet at [0-9-]* [0-9-]* [0-9]* [0-9]*' "$out/gui.err" | tail -1 | cut -d" " -f4-)
# Its window is there.
pet_window() { shown_windows | awk -v g="$PX $PY $PW $PH" '$2 " " $3 " " $4 " " $5 == g {n++} END {exit n ? 0 : 1}'; }
wait_until 30 pet_window || fail "no window at the pet's place $PX,$PY ${PW}x$PH: $(shown_windows)"
read -r MX MY < <(main_window_origin)
grep -o "E2E: controls .*" "$out/gui.err" | tail -1 | cut -d" " -f3- | tr ' ' '\n' | while IFS=, read -r cx cy cw ch; do
  [[ -n "$ch" ]] || continue
  cx=$((MX + cx))
  cy=$((MY + cy))
  if ((PX < cx + cw && cx < PX + PW && PY < cy + ch && cy < PY + PH)); then
    fail "the pet at $PX,$PY ${PW}x$PH covers a control at $cx,$cy ${cw}x$ch"
  fi
done
# The share of a colour in a part of the screen now.
share() {  # colour, x, y, width, height
  capture "$out/pet-first.png"
  convert "$out/pet-first.png" -crop "$4x$5+$2+$3" +repage -fill black -fuzz 8% +opaque "$1" -fill white -opaque "$1" \
    -format '%[fx:mean]' info:
}
above() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)" "$1" "$2"; }
# Once the cat is drawn, the corner of its window shows what lies below it, not black.
wait_until 60 'above "$(share "#b7791f" "$PX" "$PY" "$PW" "$PH")" 0.05' || fail "the pet's page did not draw the cat"
check_shot "$out/pet-first.png"
seen=$(convert "$out/pet-first.png" -crop "6x6+$PX+$PY" +repage -fill white -fuzz 8% +opaque "#000000" -format '%[fx:mean]' info:)
above "$seen" 0.5 || fail "the pet's window shows a black square (its corner is $seen not black)"
touch "$KYN_GUI_TEST_ACK_DIR/pet-checked"

# The reasoning level's list, opened with the pointer, lies on the screen.
before=$(shown_windows)
x_click "$out/gui.err" level 1 60
new_window "$before" 30 "the reasoning level's list"
nap 0.5
capture "$out/level-list.png"
windows_on_screen "the reasoning level's list"
xdotool key Escape
touch "$KYN_GUI_TEST_ACK_DIR/level-checked"

# The views, each pictured as the page asks, then the diagnostics window.
shots=0
deadline=$((SECONDS + $(e2e_limit 900)))
exec {log_fd}<"$out/gui.err"
line=""
while :; do
  if IFS= read -r -u "$log_fd" more; then
    line+=$more
    if [[ $line =~ E2E:\ screenshot\ ([a-z0-9-]*) ]]; then
      next=${BASH_REMATCH[1]}
      screenshot "$out/gui.err" "$next" "$out/$next.png" 120
      check_shot "$out/$next.png"
      shots=$((shots + 1))
    elif [[ $line == *"E2E: small screen diagnostics ok"* ]]; then
      capture "$out/diagnostics.png"
      windows_on_screen "the diagnostics window"
      touch "$KYN_GUI_TEST_ACK_DIR/diagnostics-checked"
    elif [[ $line == *"E2E: small screen ok"* ]]; then
      break
    elif [[ $line == *"E2E: "*" failed:"* ]]; then
      fail "$(sed -n '/E2E: .* failed:/,$p' "$out/gui.err" | head -80)"
    fi
    line=""
    continue
  fi
  line+=$more
  kill -0 "$pid" 2>/dev/null || fail "kyn-gui exited during the walk"
  ((SECONDS < deadline)) || fail "the walk did not end"
  nap 0.1
done
echo "small screen end to end: all checks passed; $shots screenshots in $out"
