#!/usr/bin/env bash
# End-to-end check of the native file dialogs under a window manager, answered with the
# keyboard as a user does: the attachment dialog left open for 35 seconds still delivers
# its file (this test waits that long by design), a folder picked in the workspace
# menu's folder dialog becomes the workspace, and one picked in the recordings' folder
# chooser (titled in Chinese) becomes their folder, as does the update cache's; with the
# interface in English the workspace and update cache choosers are titled in English, their
# buttons and GTK's own texts too. Screenshots checked, the choosers' open ones included.
#   dialogs_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "dialogs end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
for tool in openbox xprop xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
page_script "$out/dialogs.js" "$here/dialogs.js"
user_folder ws
user_folder picked
user_folder english
user_folder cache_zh
user_folder cache_en
mkdir -p "$out/clips"
echo "attached after a long look around" >"$picked/note.txt"

window_manager

KYN_GUI_TEST_SCRIPT="$out/dialogs.js" "$gui" --workspace "$ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
x_click "$out/gui.err" attach 1 120
# Pictures the dialog of this title while it is open: its title and buttons are checked there.
dialog_shot() {  # title, png
  local title=$1
  wait_until 60 'xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1' || fail "the dialog \"$title\" did not open"
  capture "$2"
}
answer_file_dialog_after() {  # title, path, seconds the user browses
  local title=$1
  wait_until 60 'xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1' || fail "the dialog \"$title\" did not open"
  sleep "$3"
  answer_file_dialog "$1" "$2" 10
}
# The user looks around for 35 seconds, longer than any call limit, then picks the file.
answer_file_dialog_after "选择附件" "$picked/note.txt" 35
screenshot "$out/gui.err" attached "$out/dialogs-attached.png" 60

x_click "$out/gui.err" workspace-menu 1 30
x_click "$out/gui.err" choose-folder 1 30
dialog_shot "选择工作区" "$out/dialogs-chooser-zh.png"
answer_file_dialog "选择工作区" "$picked" 60
screenshot "$out/gui.err" workspace "$out/dialogs-workspace.png" 60
x_click "$out/gui.err" recording-folder 1 60
answer_file_dialog "保存录屏" "$out/clips" 60
screenshot "$out/gui.err" recording-folder "$out/dialogs-recording-folder.png" 60
x_click "$out/gui.err" storage-folder 1 60
dialog_shot "更新缓存目录" "$out/dialogs-storage-zh.png"
answer_file_dialog "更新缓存目录" "${cache_zh}" 60
wait_step "$out/gui.err" "press Down" 60
xdotool key Down
x_click "$out/gui.err" storage-folder-en 1 60
dialog_shot "Update cache folder" "$out/dialogs-storage-en.png"
answer_file_dialog "Update cache folder" "${cache_en}" 60
x_click "$out/gui.err" workspace-menu-en 1 60
x_click "$out/gui.err" choose-folder-en 1 30
dialog_shot "Select Workspace" "$out/dialogs-chooser-en.png"
answer_file_dialog "Select Workspace" "$english" 60
wait_step "$out/gui.err" "dialogs ok" 30

for shot in attached workspace recording-folder chooser-zh chooser-en storage-zh storage-en; do
  check_shot "$out/dialogs-$shot.png"
done
# The last pick went into the workspace selection kyn-gui keeps for the next start.
selection=$KYN_DESKTOP_DATA_DIR/.kyn.json.desktop-state.json
grep -qF "\"last_workspace\": \"$english\"" "$selection" || fail "the picked workspace was not kept: $(cat "$selection")"
grep -o 'E2E: \(attached after\|workspace menu\).*' "$out/gui.err"
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "dialogs end to end: all checks passed; screenshots in $out/dialogs-*.png"
