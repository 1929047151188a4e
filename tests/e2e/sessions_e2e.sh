#!/usr/bin/env bash
# End-to-end check of the session list and the workspace's context menu as a new user
# meets them, with real pointer input under a window manager: a chat with the demo leaves
# the workspace's repository as it found it while the git views list its own changes; the
# context menu's items work and the page survives them; the archived chats are reached
# beside the session list and a restored chat shows its messages. Screenshots checked.
#   sessions_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "sessions end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
for tool in openbox xprop xdotool git; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
page_script "$out/sessions.js" "$here/sessions.js"

# The workspace is a project as a user has one: a repository with a changed file and a
# new one.
ws=$out/ws
echo "first line" >"$ws/tracked.txt"
git_repository "$ws"
echo "changed by the user" >>"$ws/tracked.txt"
echo "new" >"$ws/untracked.txt"
git_state() { git -C "$ws" status --porcelain=v1 --untracked-files=all; }
files_state() { (cd "$ws" && find . -path ./.git -prune -o -print | sort); }
status_before=$(git_state)
files_before=$(files_state)
# The desktop's opener writes down what it was asked to show: no file manager runs here.
mkdir -p "$out/bin"
printf '#!/bin/sh\necho "xdg-open $*" >>"%s"\n' "$out/opened.log" >"$out/bin/xdg-open"
chmod +x "$out/bin/xdg-open"

window_manager

PATH="$out/bin:$PATH" KYN_GUI_TEST_SCRIPT="$out/sessions.js" "$gui" --workspace "$ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" git "$out/sessions-git.png" 120
# The turn and the git views left the user's project as it was.
[[ "$(git_state)" == "$status_before" ]] || fail "git status of the workspace changed: $(git_state)"
[[ "$(files_state)" == "$files_before" ]] || fail "the workspace's files changed: $(diff <(echo "$files_before") <(files_state))"

x_click "$out/gui.err" group-reveal 3 60
x_click "$out/gui.err" reveal 1 30
x_click "$out/gui.err" group-new 3 30
x_click "$out/gui.err" new-here 1 30
x_click "$out/gui.err" group-archive 3 30
x_click "$out/gui.err" archive-all 1 30
screenshot "$out/gui.err" archived-all "$out/sessions-archived-all.png" 60
x_click "$out/gui.err" archived-entry 1 30
x_click "$out/gui.err" restore 1 60
screenshot "$out/gui.err" restored "$out/sessions-restored.png" 60
wait_step "$out/gui.err" "sessions ok" 30

for shot in git archived-all restored; do
  check_shot "$out/sessions-$shot.png"
done
wait_until 30 'grep -qxF -- "xdg-open $ws" "$out/opened.log" 2>/dev/null' ||
  fail "the workspace was not shown in the file manager: $(cat "$out/opened.log" 2>/dev/null)"
[[ "$(git_state)" == "$status_before" ]] || fail "git status of the workspace changed: $(git_state)"
[[ "$(files_state)" == "$files_before" ]] || fail "the workspace's files changed: $(diff <(echo "$files_before") <(files_state))"
grep -o 'E2E: \(git views\|sessions after\).*' "$out/gui.err"
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "sessions end to end: all checks passed; screenshots in $out/sessions-*.png"
