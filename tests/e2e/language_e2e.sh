#!/usr/bin/env bash
# End-to-end check of the interface language against kyn-core-fake's demo: every page,
# settings section and panel walked in Chinese, in English and in Chinese again (the page
# script fails on interface text of the other language, on raw runtime errors, and on a
# label that came back different), a message that reads like an interface text shown as
# typed, and a screenshot of every view in both languages checked for content.
#   language_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "language end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/language.js" "$here/language.js"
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
wait_until 60 'xdotool search --onlyvisible --pid "$pid" --name "^KYN Agent" >/dev/null 2>&1' ||
  fail "kyn-gui's main window did not show"
read -r x y w h < <(main_window_geometry)
# The walk takes five minutes alone and ten with seven other tests at once.
deadline=$((SECONDS + $(e2e_limit 1200)))
log_fd=""  # grown keeps the log's descriptor here
until grep -q -- "E2E: language ok" "$out/gui.err" 2>/dev/null; do
  next=$(grep -o 'E2E: screenshot [a-z]*-[a-z-]*' "$out/gui.err" 2>/dev/null | sed -n "$((shots + 1))p" | cut -d' ' -f3 || true)
  if [[ -n "$next" ]]; then
    screenshot "$out/gui.err" "$next" "$out/$next.png" 120
    colours=$(identify -format '%k' "$out/$next.png")
    ((colours > 200)) || fail "$next.png looks blank ($colours colours)"
    shots=$((shots + 1))
    continue
  fi
  key=$(grep -o 'E2E: press [A-Za-z]*' "$out/gui.err" 2>/dev/null | sed -n "$((presses + 1))p" | cut -d' ' -f3 || true)
  if [[ -n "$key" ]]; then
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) key "$key"
    presses=$((presses + 1))
    continue
  fi
  if grep -q -- "E2E: .* failed:" "$out/gui.err"; then
    fail "$(sed -n '/E2E: .* failed:/,$p' "$out/gui.err" | head -80)"
  fi
  # Nothing asked yet: looked at again once the page wrote more.
  until grown log_fd "$out/gui.err"; do
    kill -0 "$pid" 2>/dev/null || fail "kyn-gui exited during the walk"
    ((SECONDS < deadline)) || fail "the walk did not end"
    nap 0.1
  done
done
# Every view pictured in Chinese was pictured in English too.
for zh in "$out"/zh-*.png; do
  [[ -f "$out/en-${zh##*/zh-}" ]] || fail "${zh##*/} has no English picture"
done
echo "language end to end: all checks passed; $shots screenshots in $out"
