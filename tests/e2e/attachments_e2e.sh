#!/usr/bin/env bash
# End-to-end check of attachments: kyn-gui with kyn-core-fake in demo mode under a window
# manager; a small GTK drag source, driven by XTest, drops an image from outside the
# workspace and a text file on the composer; a file copied to the clipboard is pasted;
# another image is picked in the attachment dialog. The pills, clicked with the real
# pointer, open the images and the text file in the preview panel; the sent message's
# chips show the files' own names on the message's side. Screenshots checked.
#   attachments_e2e.sh <kyn-gui> <kyn-core-fake> <output folder> <drag source>
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  KYN_E2E_DRAG_SOURCE=$(realpath "${4:?drag source program}")
  export KYN_E2E_DRAG_SOURCE
fi
# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "attachments end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
command -v xclip >/dev/null || { echo "SKIP: xclip is not installed"; exit 77; }
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/attachments.js" "$here/attachments.js"
# The text file lies inside the workspace; the pictures lie outside it, where the user
# keeps them: previews read them because the user handed them over.
files=$out/ws/files
pictures=$out/pictures
mkdir -p "$files" "$pictures"
# 64x48 pictures with colour to look for in the screenshot.
convert -size 64x48 gradient:'#e0431b-#1b6fe0' "$pictures/shot.png"
convert -size 64x48 gradient:'#1be043-#e01b6f' "$pictures/attach-sample.png"
printf '# Notes\n\nDropped from the file manager.\n' >"$files/notes.md"
echo "copied in the file manager" >"$files/copied.txt"

pid=""
src_pid=""
clip_pid=""
cleanup() {
  for p in "$src_pid" "$clip_pid" "$pid" "${wm:-}"; do end_child "$p"; done
}

# A window manager, as on a desktop: it gives the attachment dialog the keyboard.
window_manager

# The copied file, as a file manager leaves it on the clipboard.
printf 'file://%s\n' "$files/copied.txt" | xclip -selection clipboard -t text/uri-list -loops 0 &
clip_pid=$!

# The drop hooks' diagnostics are on: the log then tells what they saw.
KYN_FILE_DROP_DEBUG=1 KYN_GUI_TEST_SCRIPT="$out/attachments.js" "$gui" --workspace "$out/ws" >"$out/gui.out" \
  2>"$out/gui.err" &
pid=$!
wait_step "$out/gui.err" "composer at" 90
read -r cx cy < <(grep -o 'E2E: composer at [0-9]* [0-9]*' "$out/gui.err" | head -1 | awk '{print $4, $5}')
wait_until 60 'xdotool search --onlyvisible --pid "$pid" --name "^KYN Agent" >/dev/null 2>&1' ||
  fail "kyn-gui's main window did not come up"
read -r wx wy < <(main_window_origin)

tx=$((wx + cx))
ty=$((wy + cy))
# Presses on the drag source's window, moves over the composer in steps and lets go
# once the page has taken the drag: the source says so when the target's answer to the
# pointer's motion has reached it. Each look moves the pointer a little, as a hand
# does, so a motion that came before the page was ready is followed by another.
drag_from_source() {  # arguments of the drag source after its position
  "$KYN_E2E_DRAG_SOURCE" 20 10 "$@" >"$out/drag.out" 2>&1 &
  src_pid=$!
  wait_until 60 'grep -q ready "$out/drag.out"' || fail "the drag source did not come up"
  xdotool mousemove 100 40
  xdotool mousedown 1
  for i in $(seq 1 20); do
    xdotool mousemove $((100 + (tx - 100) * i / 20)) $((40 + (ty - 40) * i / 20))
  done
  local nudge=0
  wait_until 30 'grep -q accepted "$out/drag.out" ||
    { nudge=$((1 - nudge)); xdotool mousemove $((tx + 3 * nudge)) $((ty + 2 * nudge)); false; }' ||
    fail "the page did not take the drag"
  xdotool mouseup 1
  wait_until 5 'grep -q dragged "$out/drag.out"' || true
  end_child "$src_pid"
  src_pid=""
}
drag_from_source --text "dragged words"
wait_step "$out/gui.err" "text drop kept by the page" 30
drag_from_source "$pictures/shot.png" "$files/notes.md"
wait_step "$out/gui.err" "dropped:" 30
screenshot "$out/gui.err" "composer" "$out/attachments-composer.png" 10
wait_step "$out/gui.err" "hover at" 30
read -r hx hy < <(grep -o 'E2E: hover at [0-9]* [0-9]*' "$out/gui.err" | head -1 | awk '{print $4, $5}')
xdotool mousemove $((wx + hx)) $((wy + hy))
wait_step "$out/gui.err" "hover card shown" 30
xdotool mousemove $((wx + 5)) $((wy + 300))
x_click "$out/gui.err" shot-pill 1 30
screenshot "$out/gui.err" "preview" "$out/attachments-preview.png" 30
x_click "$out/gui.err" notes-pill 1 30
screenshot "$out/gui.err" "text-preview" "$out/attachments-text-preview.png" 30 "$out/attachments-preview.png"
# 添加附件 opens the desktop's file dialog; its location field takes the picture's path.
answer_file_dialog "选择附件" "$pictures/attach-sample.png" 60
x_click "$out/gui.err" picked-pill 1 30
screenshot "$out/gui.err" "picked-preview" "$out/attachments-picked-preview.png" 30 "$out/attachments-text-preview.png"
screenshot "$out/gui.err" "sent" "$out/attachments-sent.png" 30
wait_step "$out/gui.err" "attachments ok" 30
grep -q '"file_drop.native_event".*"kind":3' "$out/gui.err" "$out/gui.out" 2>/dev/null ||
  grep -rq 'file_drop.native_event' "$out" || echo "note: no native drop log line found"
applog=$KYN_DESKTOP_DATA_DIR/.kyn/logs/app/kyn-app.log
grep -q '"msg":"file_drop.debug.register".*"class":"WebKitWebView"' "$applog" ||
  fail "the drop diagnostics did not log the hooked view"
grep -q '"msg":"file_drop.debug.entered".*"owned":1.*"paths":2' "$applog" ||
  fail "the drop diagnostics did not log the two-file drag as taken"

for shot in preview text-preview picked-preview sent; do
  check_shot "$out/attachments-$shot.png"
done
grep -o 'E2E: \(dropped\|pasted\|hover card\|image shown\|text shown\|picked\|sent chips\).*' "$out/gui.err"
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "attachments end to end: all checks passed; screenshots in $out/attachments-*.png"
