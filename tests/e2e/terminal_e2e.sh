#!/usr/bin/env bash
# End-to-end check of the terminal drawer: kyn-gui with kyn-core-fake in demo mode opens
# a login shell in the workspace from its drawer, `ls` is typed as real keystrokes and
# the listing shows in the emulator, drawn monospaced; the screenshot of it is checked.
# Then a flood of output reaches its end, jobs in the background end with their closed
# tab, and those of a terminal still open end when kyn-gui quits. 200 terminals opened and
# closed beside a running job and a flooding terminal leave nothing behind.
#   terminal_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "terminal end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/terminal.js" "$here/terminal.js"
echo "listed by the terminal test" >"$out/ws/hello-terminal.txt"
mkdir -p "$out/ws/src"

pid=""

# In the Chinese locale fontconfig hands a proportional font for a monospaced family that is
# not installed; the emulator must still get a monospaced one.
LC_ALL="" LC_CTYPE="" LANG=zh_CN.UTF-8 KYN_GUI_TEST_SCRIPT="$out/terminal.js" "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
wait_step "$out/gui.err" "terminal ready" 90
# Keys go to the window under the pointer: there is no window manager to give focus.
read -r x y w h < <(main_window_geometry)
xdotool mousemove $((x + w / 2)) $((y + h / 2))
xdotool type --delay 40 "ls"
xdotool key Return
wait_step "$out/gui.err" "listed" 30
screenshot "$out/gui.err" terminal "$out/terminal-ls.png" 10

# Flooding output: `seq` prints about 2.7 MB, far more than the page may have unacknowledged.
wait_step "$out/gui.err" "flood ready" 30
xdotool type --delay 40 'seq 1 400000; echo flood-$((6*7))'
xdotool key Return
wait_step "$out/gui.err" "flooded" 150

# Whether a process of ours with this command line still runs (zombies do not count).
running() {
  local p
  for p in $(pgrep -f -x "$1" || true); do
    [[ "$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null)" != Z ]] && return 0
  done
  return 1
}
until_gone() {  # command line
  wait_until 10 "! running '$1'" || fail "\"$1\" still runs after its terminal was closed"
}
until_running() {  # command line
  wait_until 30 "running '$1'" || fail "\"$1\" did not start"
}

# A background job, and one that ignores the hang-up, end with the tab that started them.
job1="sleep 97${$}1"
job2="sleep 97${$}2"
job3="sleep 97${$}3"
# A failed run leaves none of them behind.
cleanup() {
  end_child "$pid"
  local j p
  for j in "$job1" "$job2" "$job3"; do
    for p in $(pgrep -f -x "$j" || true); do kill -KILL "$p" 2>/dev/null || true; done
  done
}
xdotool type --delay 40 "$job1 & (trap '' HUP; exec $job2) &"
xdotool key Return
until_running "$job1"
until_running "$job2"
screenshot "$out/gui.err" jobs "$out/terminal-jobs.png" 10
wait_step "$out/gui.err" "closed" 30
until_gone "$job1"
until_gone "$job2"

# And a job of a terminal still open when kyn-gui quits.
wait_step "$out/gui.err" "second ready" 60
xdotool type --delay 40 "$job3 &"
xdotool key Return
until_running "$job3"
touch "$KYN_GUI_TEST_ACK_DIR/job-started"

# With that job running and a third terminal flooding, 200 terminals opened and closed by
# the page leave no thread, descriptor or shell behind in kyn-gui.
held() {  # prints "threads descriptors shells"
  echo "$(ls "/proc/$pid/task" | wc -l) $(ls "/proc/$pid/fd" | wc -l) $(pgrep -c -P "$pid" -x bash || true)"
}
wait_step "$out/gui.err" "flooding" 60
read -r threads fds shells < <(held)
((shells == 2)) || fail "expected the two open terminals' shells, found $shells"
touch "$KYN_GUI_TEST_ACK_DIR/counted"
wait_step "$out/gui.err" "cycled" 600
# The pool of call threads may keep a few; a closed terminal that kept its reader, its
# terminal or its shell would leave hundreds.
settled() {
  local t f s
  read -r t f s < <(held)
  ((s == shells && f <= fds + 16 && t <= threads + 16))
}
wait_until 60 settled || fail "200 closed terminals left behind: before $threads threads, $fds descriptors, $shells shells; after $(held)"
echo "held before the 200 terminals: $threads threads, $fds descriptors, $shells shells; after: $(held)"
wait_step "$out/gui.err" "terminal ok" 30

check_shot "$out/terminal-ls.png"
# The emulator's dark background fills a good part of the window's lower half.
dark=$(convert "$out/terminal-ls.png" -fill black -fuzz 3% -opaque '#0b1220' -fill white +opaque black \
  -format '%[fx:1-mean]' info:)
python3 -c "import sys; sys.exit(0 if float('$dark') > 0.05 else 1)" ||
  fail "no terminal area in the screenshot (dark share $dark)"
grep -o 'E2E: listed: .*' "$out/gui.err" | head -1
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
until_gone "$job3"
echo "terminal end to end: all checks passed; screenshot in $out/terminal-ls.png"
