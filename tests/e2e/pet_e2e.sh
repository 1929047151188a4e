#!/usr/bin/env bash
# End-to-end check of the desktop pet under a compositor: kyn-gui shows the pet in its
# own transparent window above the main window; a click opens the panel ("toggle"), a
# 0.7 s hold pets it ("pet"), a drag moves the window and a drop past the screen's
# corner is pulled back inside and saved. The screenshot shows the pet over the main
# window with nothing of its window's background. Then, under a window manager, a keyboard
# user moves the pet from the settings with real key presses, in Chinese and English: the
# arrow keys move it, Enter keeps the place, Escape puts it back, the screen's edge stops
# it, and the main window keeps the keyboard throughout.
#   pet_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "desktop pet end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/pet.js" "$here/pet.js"
page_script "$out/pet_keys.js" "$here/pet_keys.js"
for tool in xcompmgr openbox xprop xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done

pid=""
xc=""
wm=""
cleanup() {
  end_child "$pid"
  end_child "$wm"
  end_child "$xc"
}

# Transparency needs a compositing manager; without one the pet's window would be opaque.
xcompmgr >"$out/xcompmgr.log" 2>&1 &
xc=$!
# It names the window that holds the compositing selection after itself.
wait_until 30 'xdotool search --name "^xcompmgr\$" >/dev/null 2>&1' || fail "the compositor did not start"

KYN_GUI_TEST_SCRIPT="$out/pet.js" "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
wait_step "$out/gui.err" "pet at " 120
read -r X Y < <(grep -o 'E2E: pet at [0-9-]* [0-9-]*' "$out/gui.err" | tail -1 | awk '{print $4, $5}')
cx=$((X + 44))
cy=$((Y + 44))
# The share of a colour in the pet's square on the screen now (or in a picture).
share() {  # colour, x, y[, png]
  local png=${4:-$out/pet-now.png}
  [[ -n "${4:-}" ]] || capture "$png"
  convert "$png" -crop "88x88+$2+$3" +repage -fill black -fuzz 8% +opaque "$1" -fill white -opaque "$1" \
    -format '%[fx:mean]' info:
}
above() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)" "$1" "$2"; }
# Clicked once its page has drawn the cat.
wait_until 30 'above "$(share "#b7791f" "$X" "$Y")" 0.05' || fail "the pet's page did not draw the cat"

# A click: shorter than the hold, without moving.
xdotool mousemove "$cx" "$cy"
sleep 0.2
xdotool click 1
touch "$KYN_GUI_TEST_ACK_DIR/clicked"
wait_step "$out/gui.err" "expanded" 30
screenshot "$out/gui.err" pet-panel "$out/pet-panel.png" 10

# A hold of 0.7 s.
xdotool mousemove "$cx" "$cy" mousedown 1
sleep 0.7
xdotool mouseup 1
touch "$KYN_GUI_TEST_ACK_DIR/held"
wait_step "$out/gui.err" "petted" 30

# A click on the bubble reaches the main window below it; when the bubble was gone by
# then, the pet is held again for a new one. The bubble shows for a moment only, and a click
# sent once the page had said so came after it on a busy machine: the pointer clicks again and
# again (slower than a double click) until the page has taken one, from the next hold's end on.
wait_step "$out/gui.err" "bubble 1 at " 10
read -r BX BY BW BH < <(grep -o "E2E: bubble 1 at [0-9-]* [0-9-]* [0-9]* [0-9]*" "$out/gui.err" | awk '{print $5, $6, $7, $8}')
for n in 1 2 3; do
  until grep -q -e "E2E: clicked through at " -e "E2E: bubble gone $n" "$out/gui.err"; do
    grep -q -- "E2E: .* failed:" "$out/gui.err" && fail "$(grep -o 'E2E: .* failed:.*' "$out/gui.err" | head -1)"
    kill -0 "$pid" 2>/dev/null || fail "kyn-gui exited while the bubble was clicked"
    xdotool mousemove $((BX + BW / 2 - 60)) $((BY + BH / 2)) click 1
    nap 0.5
  done
  grep -q "E2E: clicked through at " "$out/gui.err" && break
  xdotool mousemove "$cx" "$cy" mousedown 1
  sleep 0.7
  xdotool mouseup 1
done
wait_step "$out/gui.err" "clicked through at " 10

drag() {  # from x, y to x, y in steps, as a hand would
  local fx=$1 fy=$2 tx=$3 ty=$4 i
  xdotool mousemove "$fx" "$fy" mousedown 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((fx + (tx - fx) * i / 10)) $((fy + (ty - fy) * i / 10))
    sleep 0.05
  done
  xdotool mouseup 1
}

# Into the middle of the main window.
drag "$cx" "$cy" 600 420
touch "$KYN_GUI_TEST_ACK_DIR/dragged-in"
wait_step "$out/gui.err" "moved to " 30
read -r MX MY < <(grep -o 'E2E: moved to [0-9-]* [0-9-]*' "$out/gui.err" | tail -1 | awk '{print $4, $5}')
# The window followed the pointer: it was taken at its centre and let go at (600, 420).
((MX == 600 - 44 && MY == 420 - 44)) || fail "the pet's window is at $MX,$MY after the drag, not under the pointer"
screenshot "$out/gui.err" pet-over-window "$out/pet-over-window.png" 10

# The window's corner is clear: the main window shows through it, unlike the opaque
# black a window without transparency would leave; the cat itself is drawn.
pixel() { convert "$out/pet-over-window.png" -format "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]" -crop "1x1+$1+$2" info:; }
corner=$(pixel $((MX + 2)) $((MY + 2)))
beside=$(pixel $((MX - 6)) $((MY + 2)))
[[ "$corner" == "$beside" ]] || fail "the pet's window corner is $corner, the window below it $beside: its background is not transparent"
[[ "$corner" != "0,0,0" ]] || fail "the pet's window corner is black"
fur=$(share "#b7791f" "$MX" "$MY" "$out/pet-over-window.png")
above "$fur" 0.05 || fail "no cat in the pet's window (fur share $fur)"

# Past the screen's bottom-right corner: pulled back inside, and that place is saved.
drag 600 420 1430 950
touch "$KYN_GUI_TEST_ACK_DIR/dragged-out"
wait_step "$out/gui.err" "dropped at " 30
read -r DX DY < <(grep -o 'E2E: dropped at [0-9-]* [0-9-]*' "$out/gui.err" | tail -1 | awk '{print $4, $5}')
read -r SW SH < <(xdpyinfo | awk '/dimensions:/{split($2, d, "x"); print d[1], d[2]}')
((DX == SW - 88 - 4 && DY == SH - 88 - 4)) || fail "the dropped pet is at $DX,$DY, not pulled back to $((SW - 92)),$((SH - 92))"
prefs=$(find "$out" -name desktop-pet.json | head -1)
[[ -n "$prefs" ]] || fail "no preferences file was written"
want="{\"mode\":\"desktop\",\"anchor\":{\"x\":$((SW - 88)),\"y\":$((SH - 88))},\"positioned\":true}"
wait_until 5 '[[ "$(cat "$prefs")" == "$want" ]]' || fail "preferences hold $(cat "$prefs"), expected $want"

# The panda chosen in the settings page replaces the cat on the desktop, once the pet's
# page has drawn it.
wait_step "$out/gui.err" "screenshot pet-panda\b" 10
panda=0 fur=1
wait_until 15 'capture "$out/pet-panda.png" && panda=$(share "#1f2328" "$DX" "$DY" "$out/pet-panda.png") &&
  fur=$(share "#b7791f" "$DX" "$DY" "$out/pet-panda.png") && above "$panda" 0.05 && ! above "$fur" 0.01' ||
  fail "the pet did not turn into the panda (dark share $panda, fur share $fur)"
touch "$KYN_GUI_TEST_ACK_DIR/pet-panda"
wait_step "$out/gui.err" "pet ok" 30

kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""

# By keyboard, under a window manager that gives windows the focus as a desktop does. The pet
# starts where the drop above left it; the page asks for each key press.
window_manager
KYN_GUI_TEST_SCRIPT="$out/pet_keys.js" "$gui" --workspace "$out/ws" >"$out/gui-keys.out" 2>"$out/gui-keys.err" &
pid=$!
log=$out/gui-keys.err
wait_step "$log" "pet at " 120
# The window that has the keyboard is kyn-gui's main window, never the pet's.
keyboard_in_main_window() {
  local id
  id=$(xdotool getwindowfocus 2>/dev/null) || return 1
  [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == KYN\ Agent* ]]
}
press() {  # request number, keys...
  local n=$1
  shift
  wait_step "$log" "keys $n $*\$" 60
  wait_until 10 keyboard_in_main_window || fail "before keys $n the keyboard is on $(xdotool getwindowfocus getwindowname 2>&1)"
  xdotool key --delay 80 "$@"
  touch "$KYN_GUI_TEST_ACK_DIR/keys-$n"
}
anchor_saved() {  # x, y of the window
  local want="{\"mode\":\"desktop\",\"anchor\":{\"x\":$(($1 + 4)),\"y\":$(($2 + 4))},\"positioned\":true}"
  wait_until 10 '[[ "$(cat "$prefs")" == "$want" ]]' || fail "preferences hold $(cat "$prefs"), expected $want"
}
press 1 Return
press 2 Left Left shift+Up
screenshot "$log" pet-keys-moving "$out/pet-keys-moving.png" 30
press 3 Return
wait_step "$log" "kept at " 30
read -r KX KY < <(grep -o 'E2E: kept at [0-9-]* [0-9-]*' "$log" | awk '{print $4, $5}')
((KX == DX - 32 && KY == DY - 64)) || fail "the pet was kept at $KX,$KY, not two steps left and one long one up from $DX,$DY"
anchor_saved "$KX" "$KY"
# The window itself stands there on the screen.
pet_window_place() {
  local id geometry
  for id in $(xdotool search --onlyvisible --name '^KYN Companion$' 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null |
      awk -F= '/^X=/{x=$2}/^Y=/{y=$2}/^WIDTH=/{w=$2}/^HEIGHT=/{h=$2}END{if (w == 88 && h == 88) print x, y}')
    [[ -n "$geometry" ]] && { echo "$geometry"; return; }
  done
}
wait_until 10 '[[ "$(pet_window_place)" == "$KX $KY" ]]' || fail "the pet's window is at $(pet_window_place), not $KX,$KY"
press 4 Return Up Up Up
press 5 Escape
wait_step "$log" "put back at $KX $KY" 30
keys=()
for _ in $(seq 30); do keys+=(shift+Left); done
press 6 Return "${keys[@]}" Return
screenshot "$log" pet-keys-left-edge "$out/pet-keys-left-edge.png" 30
wait_step "$log" "left edge at 4 $KY" 30
anchor_saved 4 "$KY"
press 7 Down
press 8 Return Right Right
screenshot "$log" pet-keys-english "$out/pet-keys-english.png" 30
press 9 Return
wait_step "$log" "english at 36 $KY" 30
anchor_saved 36 "$KY"
wait_step "$log" "pet keys ok" 30
wait_until 10 keyboard_in_main_window || fail "after the moves the keyboard is on $(xdotool getwindowfocus getwindowname 2>&1)"

kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "desktop pet end to end: all checks passed; screenshots in $out/pet-*.png"
