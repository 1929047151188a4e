#!/usr/bin/env bash
# End-to-end check of the interface language against kyn-core-fake's demo: every page,
# settings section and panel walked in Chinese, in English and in Chinese again (the page
# script fails on interface text of the other language, on raw runtime errors, and on a
# label that came back different, and on text or a field's edge below WCAG AA contrast in
# any theme or bundled skin), a message that reads like an interface text shown as typed,
# and a screenshot of every view in both languages checked for content. The walk is made in
# parts, each a test of its own: the pages and panels, the settings sections, the commit.
#   language_e2e.sh <kyn-gui> <kyn-core-fake> <output folder> <pages|settings|commit>
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  KYN_E2E_LANGUAGE_PART=${4:?part of the walk}
  export KYN_E2E_LANGUAGE_PART
fi

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "language end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
part=$KYN_E2E_LANGUAGE_PART
echo "const languagePart = \"$part\";" >"$out/part.js"
page_script "$out/language.js" "$out/part.js" "$here/language.js"
# The git views have something to show: the workspace is a repository with a change.
echo "first line" >"$out/ws/notes.txt"
git_repository "$out/ws"
echo "second line" >>"$out/ws/notes.txt"

KYN_GUI_TEST_SCRIPT=$out/language.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!

# The page asks for its pictures in an order it finds on the page; each is taken as asked.
# It asks for keys too: pressed on the keyboard, into the window under the pointer (there
# is no window manager to give focus).
shots=0
presses=0
diagnostics=0
wait_until 60 'xdotool search --onlyvisible --pid "$pid" --name "^KYN Agent" >/dev/null 2>&1' ||
  fail "kyn-gui's main window did not show"
read -r x y w h < <(main_window_geometry)
# The largest of the app's windows by that name (the pet's is small).
main=$(for id in $(xdotool search --onlyvisible --pid "$pid" --name "^KYN Agent"); do
  xdotool getwindowgeometry --shell "$id" | awk -F= -v id="$id" '/^WIDTH=/{w=$2}/^HEIGHT=/{h=$2}END{print w * h, id}'
done | sort -n | tail -1 | cut -d" " -f2)
# The whole walk took five minutes alone and ten with seven other tests at once.
deadline=$((SECONDS + $(e2e_limit 600)))
# The page's log is read on from where the last request ended, each line once, so a
# request is answered in the order the page made it; a line not yet ended waits for its end.
exec {log_fd}<"$out/gui.err"
line=""
while :; do
  if IFS= read -r -u "$log_fd" more; then
    line+=$more
    if [[ $line == *"E2E: language diagnostics ok"* ]]; then
      diagnostics=1
    elif [[ $line == *"E2E: language ok"* ]]; then
      break
    elif [[ $line =~ E2E:\ screenshot\ ([a-z]*-[a-z-]*) ]]; then
      next=${BASH_REMATCH[1]}
      screenshot "$out/gui.err" "$next" "$out/$next.png" 120
      check_shot "$out/$next.png"
      shots=$((shots + 1))
    elif [[ $line == *"E2E: change the workspace"* ]]; then
      echo "third line" >>"$out/ws/notes.txt"
    elif [[ $line =~ E2E:\ press\ ([A-Za-z]*) ]]; then
      # The main window is given the focus first: the diagnostics window took it when it opened.
      xdotool windowfocus "$main" mousemove $((x + w / 2)) $((y + h / 2)) key "${BASH_REMATCH[1]}"
      presses=$((presses + 1))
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
# The diagnostics window is opened from the settings.
[[ $part != settings ]] || ((diagnostics)) || fail "the diagnostics window's page was not checked"
((shots > 0)) || fail "no view was pictured"
# Every view pictured in Chinese was pictured in English too.
for zh in "$out"/zh-*.png; do
  [[ -f $zh ]] || continue
  [[ -f "$out/en-${zh##*/zh-}" ]] || fail "${zh##*/} has no English picture"
done
echo "language end to end ($part): all checks passed; $shots screenshots in $out"
