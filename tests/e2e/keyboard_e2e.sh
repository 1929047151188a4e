#!/usr/bin/env bash
# End-to-end check of the app as a keyboard user meets it, with real key presses (XTest)
# under a window manager: the skip keys, the palette and its ranking, dialogs, menus and
# popovers taking the focus, keeping Tab inside and closing on Escape, the focus after
# actions, the terminal's way out, and the controls only a pointer reached before. The
# page script says which keys to press and which screens to picture; this script presses
# them and takes the pictures, which are checked.
#   keyboard_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "keyboard end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
for tool in openbox xprop xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
user_folder ws
user_folder typed
echo "a file to commit" >"$ws/notes.txt"
git_repository "$ws"
echo "changed by the keyboard test" >>"$ws/notes.txt"
cat >"$ws/magenta.html" <<'HTML'
<!doctype html><title>E2E magenta</title>
<style>html,body{margin:0;height:100%;background:#ff00ff}</style>
HTML
# A long conversation kyn-core keeps, one early message of which the search finds.
store=$KYN_DESKTOP_DATA_DIR/.kyn/core
mkdir -p "$store"
python3 - "$store/fake-demo.json" "$ws" <<'PY'
import json, sys
messages = []
for i in range(160):
    role = "user" if i % 2 == 0 else "assistant"
    text = f"entry {i} of the ship's log: wind, water and the course held."
    if i == 6:
        text = "the lighthouse ledger lists every ship that passed the point."
    messages.append({"role": role, "content": text, "time": f"2026-12-01T09:{i // 60:02d}:{i % 60:02d}Z"})
session = {"id": "ships-log", "workspace": sys.argv[2], "title": "Ship's log", "created_at": "2026-12-01T09:00:00Z",
           "updated_at": "2026-12-01T10:00:00Z", "archived": False, "messages": messages}
json.dump({"sessions": [session], "current": "ships-log", "next_id": 100, "workspaces": [sys.argv[2]]}, open(sys.argv[1], "w"))
PY
echo "window.KYN_E2E_PAGE = \"file://$ws/magenta.html\";" >"$out/page.js"
page_script "$out/keyboard.js" "$out/page.js" "$here/keyboard.js"
# The image the user copied.
convert -size 48x32 xc:'#3366cc' "$out/copied.png"

window_manager
KYN_GUI_TEST_SCRIPT="$out/keyboard.js" "$gui" --workspace "$ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!

# Serves the page's requests in order until it reports the end: "keys <n> <keys...>" are
# pressed, "type <n> <text>" typed, "screenshot <name>" pictured, "clipboard image" puts
# the copied image on the clipboard, "answer chooser <title>" types a path into the open
# folder chooser and presses Enter once; each is acknowledged.
shots=()
clip=""
serve_page() {  # log file, final step, seconds
  local log_fd="" done=0 line n rest deadline=$((SECONDS + $(e2e_limit "$3")))
  local -a requests
  while :; do
    if grown log_fd "$1"; then
      mapfile -t requests < <(grep -o 'E2E: \(keys\|type\|screenshot\|clipboard\|answer\) .*' "$1" || true)
      while ((done < ${#requests[@]})); do
        line=${requests[done]#E2E: }
        done=$((done + 1))
        case $line in
          keys\ *)
            read -r _ n rest <<<"$line"
            # shellcheck disable=SC2086 # the keys are separate words
            xdotool key --delay 80 $rest
            touch "$KYN_GUI_TEST_ACK_DIR/keys-$n"
            ;;
          type\ *)
            read -r _ n rest <<<"$line"
            xdotool type --delay 40 "$rest"
            touch "$KYN_GUI_TEST_ACK_DIR/type-$n"
            ;;
          clipboard\ image)
            xclip -quiet -selection clipboard -t image/png -i "$out/copied.png" 2>/dev/null &
            clip=$!
            wait_until 10 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png' || fail "the image did not reach the clipboard"
            touch "$KYN_GUI_TEST_ACK_DIR/clipboard"
            ;;
          answer\ chooser\ *)
            title=${line#answer chooser }
            wait_until 60 'id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1); [[ -n "$id" ]]' ||
              fail "the dialog \"$title\" did not open"
            xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
            capture "$out/keyboard-chooser-open.png"
            shots+=("$out/keyboard-chooser-open.png")
            xdotool key ctrl+l
            xdotool type --delay 40 "$typed"
            capture "$out/keyboard-chooser-typed.png"
            shots+=("$out/keyboard-chooser-typed.png")
            xdotool key Return
            wait_until 10 '! xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1' ||
              fail "Enter after the typed path did not close \"$title\""
            touch "$KYN_GUI_TEST_ACK_DIR/chooser"
            ;;
          screenshot\ *)
            n=${line#screenshot }
            capture "$out/keyboard-$n.png"
            shots+=("$out/keyboard-$n.png")
            touch "$KYN_GUI_TEST_ACK_DIR/$n"
            ;;
        esac
      done
      grep -q -- "E2E: $2" "$1" && break
      if grep -q -- "E2E: .* failed:" "$1"; then fail "$(grep -o 'E2E: .* failed:.*' "$1" | head -1)"; fi
    fi
    ((SECONDS < deadline)) || fail "timed out waiting for \"$2\""
    kill -0 "$pid" 2>/dev/null || fail "kyn-gui exited while waiting for \"$2\""
    nap 0.05
  done
  exec {log_fd}<&-
}

# Keys go to the focused window: the main window is given the focus once it is there.
wait_step "$out/gui.err" "keyboard ready" 90
read -r x y w h < <(main_window_geometry)
xdotool mousemove $((x + w - 20)) $((y + h - 20))
xdotool windowactivate --sync "$(xdotool search --onlyvisible --pid "$pid" --name '^KYN Agent' | head -1)" 2>/dev/null || true
serve_page "$out/gui.err" "keyboard ok" 400

for shot in "${shots[@]}"; do check_shot "$shot"; done
# The recording's pill shows over the page, none of it under the browser's native view.
read -r px py pw ph < <(grep -o 'E2E: rec-pill .*' "$out/gui.err" | head -1 | awk '{print $3, $4, $5, $6}')
read -r wx wy < <(main_window_origin)
covered=$(convert "$out/keyboard-recording-over-browser.png" -crop "${pw}x${ph}+$((wx + px))+$((wy + py))" +repage \
  -fuzz 4% -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' -colorspace gray -format '%[fx:round(mean*w*h)]' info:)
((covered == 0)) || fail "the browser's page covers $covered pixels of the recording pill"
magenta=$(convert "$out/keyboard-recording-over-browser.png" -fuzz 4% -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
  -colorspace gray -format '%[fx:round(mean*w*h)]' info:)
((magenta > 10000)) || fail "the browser's page is not on the screen beside the pill ($magenta pixels)"
[[ -z "$clip" ]] || end_process "$clip"
grep -o 'E2E: focus .*' "$out/gui.err" || true
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "keyboard end to end: all checks passed; screenshots in $out/keyboard-*.png"
