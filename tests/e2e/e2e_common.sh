# Sourced by the end-to-end scripts after gui_env_enter: writing the page script, failing
# with kyn-gui's output, waiting for a step the page script reports, and ending kyn-gui on
# exit. They use $here (this folder), $out and $pid (kyn-gui).

e2e_failed=0
fail() {
  trap - ERR
  e2e_failed=1
  # To stderr: a failure inside a command or process substitution is still seen.
  exec >&2
  echo "FAIL: $*"
  # The screen at the failure shows what the user would have seen.
  [[ -n "${DISPLAY:-}" ]] && import -window root "$out/failure.png" 2>/dev/null && echo "screen: $out/failure.png"
  for f in "$out"/gui*.out "$out"/gui*.err; do
    [[ -f "$f" ]] && { echo "--- $f (tail) ---"; tail -30 "$f"; }
  done
  # kyn-gui's own log tells what the back end did meanwhile (time, level, message).
  local log=${KYN_DESKTOP_DATA_DIR:-$out/desktop}/.kyn/logs/app/kyn-app.log
  if [[ -f "$log" ]]; then
    echo "--- $log (tail) ---"
    tail -25 "$log" | sed -E 's/^\{"time":"[0-9-]+T([^"]+)","level":"([A-Z]+)".*"msg":"([^"]*)"(.{0,60}).*/\1 \2 \3\4/'
    # A quit nobody asked for: who sent the signal, whole.
    grep -h '"shell.app.quit_on_signal"' "$log" && echo "(kyn-gui was sent that signal; this script is $$)"
  fi
  # In a subshell, exit alone would leave the script going on with an empty answer.
  [[ $BASHPID == "$$" ]] || kill -USR1 $$
  exit 1
}
trap 'e2e_failed=1; exit 1' USR1

# A command of the script itself that fails ends it (set -e): say which, with what the
# user saw, instead of ending without a word. Without errtrace bash runs no ERR trap inside
# a function, where the shared helpers' commands run. Only where -e ends the script: a
# command substitution runs without -e and a subshell's failure ends only itself, and the
# command of the script that takes its result is the one that fails and is named.
set -E
trap '[[ $- != *e* || $BASHPID != "$$" ]] || fail "the test script stopped at ${BASH_SOURCE[0]##*/} line $LINENO: $BASH_COMMAND"' ERR

# How much longer than usual every limit of these tests may be on this machine:
# KYN_TEST_TIME_SCALE (a number, 1 when not above 1), which a slow or loaded CI sets once;
# unset, the machine's load per core (as src/base/wait_until.h takes it). The limits only
# end a test that already failed; steps wait on events.
e2e_time_scale=$(awk -v f="${KYN_TEST_TIME_SCALE-unset}" -v cores="$(nproc)" 'BEGIN {
  if (f == "unset" && (getline line < "/proc/loadavg") > 0) { split(line, load, " "); f = load[1] / cores }
  print (f + 0 > 1 ? f + 0 : 1) }')
# kyn-gui and the page keep the factor the script's own limits were given.
export KYN_TEST_TIME_SCALE=$e2e_time_scale
# A limit of the given seconds on this machine, in whole seconds.
e2e_limit() {  # seconds
  awk -v s="$1" -v f="$e2e_time_scale" 'BEGIN { v = s * f; printf "%d", v == int(v) ? v : int(v) + 1 }'
}

# Writes the page script kyn-gui runs: the driver, given the same factor, then the files.
page_script() {  # output file, script files...
  local target=$1
  shift
  { echo "const e2eTimeScale = $e2e_time_scale;"; cat "$here/driver_common.js" "$@"; } >"$target"
}

# The polls below pause and watch files with the shell's own read: on a busy virtual machine
# every process started costs tens of milliseconds of CPU, and a poll that started three
# every 50 ms kept half a core busy for each test that waited.
mkfifo "$out/.nap"
exec {nap_fd}<>"$out/.nap"
nap() {  # seconds
  read -r -t "$1" -u "$nap_fd" _ || true
}
# Whether a file has grown since the last call given the same descriptor variable (true at
# the first call once the file exists): it reads on through a descriptor kept open.
grown() {  # descriptor variable, file
  local -n grown_fd=$1
  local more="" full=""
  if [[ -z "${grown_fd:-}" ]]; then
    [[ -e "$2" ]] || return 1
    exec {grown_fd}<"$2"
  fi
  while read -r -N 65536 -u "$grown_fd" more; do full=1; done
  [[ -n "$full$more" ]]
}

# Waits for a line of the page script; a failure line ends the test at once. The log is
# searched again only when it grew.
wait_step() {  # file, text, seconds
  local deadline=$((SECONDS + $(e2e_limit "$3"))) log_fd=""
  while :; do
    if grown log_fd "$1"; then
      grep -q -- "E2E: $2" "$1" 2>/dev/null && break
      if grep -q -- "E2E: .* failed:" "$1" 2>/dev/null; then fail "$(grep -o 'E2E: .* failed:.*' "$1" | head -1)"; fi
    fi
    ((SECONDS < deadline)) || fail "timed out waiting for \"$2\""
    kill -0 "$pid" 2>/dev/null || fail "kyn-gui exited while waiting for \"$2\""
    nap 0.05
  done
  exec {log_fd}<&-
}

# Waits until a shell condition holds; false when the limit has passed.
wait_until() {  # seconds, condition (evaluated)
  local deadline=$((SECONDS + $(e2e_limit "$1")))
  until eval "$2"; do
    ((SECONDS < deadline)) || return 1
    nap 0.05
  done
}

# The page waits in its `shot` until the picture is taken: kyn-gui looks for the
# acknowledgement files here.
export KYN_GUI_TEST_ACK_DIR=$out/acks
rm -rf "$KYN_GUI_TEST_ACK_DIR"
mkdir -p "$KYN_GUI_TEST_ACK_DIR"

# How many colours each picture has (check_shot's measure), counted once: every check of a
# picture asks it, and an ImageMagick process costs about half a CPU-second on a test machine.
declare -gA shot_colours=()
count_colours() {  # png
  [[ -n "${shot_colours[$1]:-}" ]] || shot_colours[$1]=$(identify -format '%k' "$1")
}
# Sets $shot_differing to how many pixels of a picture differ from another's, as a whole
# number (ImageMagick prints large counts as 1.0496e+06), and counts the first one's
# colours in the same process.
compare_pictures() {  # png, other png
  local colours="" differing=""
  { read -r colours && read -r differing; } < <(convert "$1" -format '%k\n' -write info:- "$2" -metric AE \
    -compare -format '%[distortion]\n' info:- 2>/dev/null) || true
  [[ -z "$colours" ]] || shot_colours[$1]=$colours
  shot_differing=$(awk -v n="${differing:-0}" 'BEGIN {printf "%d", n}')
}
differing_pixels() {  # a, b
  compare_pictures "$2" "$1"
  echo "$shot_differing"
}
# Fails unless the second picture differs from the first in more than a few pixels.
differs() {  # a, b
  local n
  n=$(differing_pixels "$1" "$2")
  ((n > 1000)) || fail "$2 does not differ from $1 ($n pixels)"
}
# Takes a picture of the screen as the user sees it (import reads the screen; convert's X
# reader reads each window by itself and shows a composited window's clear parts black),
# and, given the picture before it, compares the two.
capture() {  # png[, previous png]
  import -window root "$1"
  unset "shot_colours[$1]"
  [[ -z "${2:-}" ]] || compare_pictures "$1" "$2"
}

# Whether a picture shows little more than flat colour (check_shot's measure).
looks_blank() {  # png
  count_colours "$1"
  ((shot_colours[$1] <= 200))
}

# Takes the screenshot the page asks for and lets the page go on. A busy machine may put
# the page on the screen a little after the page asked: the picture is taken again while
# it looks blank, or, given the picture before it, while the two are the same.
screenshot() {  # log file, name, png, seconds[, previous png]
  wait_step "$1" "screenshot $2\b" "$4"
  local tries=0
  capture "$3" "${5:-}"
  while { looks_blank "$3" || { [[ -n "${5:-}" ]] && ((shot_differing <= 1000)); }; } &&
    ((++tries <= $(e2e_limit 20))); do
    nap 0.25
    capture "$3" "${5:-}"
  done
  touch "$KYN_GUI_TEST_ACK_DIR/$2"
}

# Makes a folder a git repository of its own, as a user's project is, with what is in it
# committed; the test changes it afterwards. The workspace would otherwise lie in whatever
# repository holds the build, whose changes are not the test's.
git_repository() {  # folder
  git -C "$1" init -q -b main
  git -C "$1" config user.name "E2E"
  git -C "$1" config user.email "e2e@example.invalid"
  git -C "$1" add -A
  git -C "$1" commit -q --allow-empty -m "Initial commit"
}

# Makes a folder of the user's with this name outside the build's repository, where a new
# user's project lies (inside ours the title bar would show our branch), and sets the
# variable of that name to it. It goes when the test ends (remove_user_folders).
user_folders=()
user_folder() {  # name
  local -n folder=$1
  local parent
  parent=$(mktemp -d "${TMPDIR:-/tmp}/kyn-e2e.XXXXXX")
  user_folders+=("$parent")
  folder=$parent/$1
  mkdir "$folder"
}
remove_user_folders() {
  local d
  for d in "${user_folders[@]}"; do rm -rf "$d"; done
  user_folders=()
}

# Starts a window manager and waits until it runs; sets $wm to its process. One that ends
# before it manages the screen is started again, and its own words go with the failure.
# openbox publishes its client list at the end of its start: a window mapped after it has
# announced itself but before that was seen never to be mapped.
window_manager() {
  local tries=0 deadline=$((SECONDS + $(e2e_limit 60)))
  until xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "^_NET_CLIENT_LIST(WINDOW)"; do
    if [[ -z "${wm:-}" ]] || ! kill -0 "$wm" 2>/dev/null; then
      if [[ -n "${wm:-}" ]]; then wait "$wm" 2>/dev/null || true; fi
      ((++tries <= 3)) || fail "the window manager did not start: $(tail -5 "$out/openbox.log")"
      openbox --sm-disable >>"$out/openbox.log" 2>&1 &
      wm=$!
      deadline=$((SECONDS + $(e2e_limit 60)))
    fi
    ((SECONDS < deadline)) || fail "the window manager did not start within $(e2e_limit 60) s: $(tail -5 "$out/openbox.log")"
    nap 0.05
  done
}

# Where kyn-gui's main window is on the screen and its size ("x y width height"): the largest
# window named after the app. The pet and the file dialogs have windows of their own, and once
# a drop has come GTK keeps a 1x1 helper window of the app's name off the screen.
main_window_geometry() {
  # A dialog closing or a frame being remade can hide the window from one query on a busy
  # machine, as a user would not notice: ask again for a while before calling it gone.
  local id area x y w h most geometry="" deadline=$((SECONDS + $(e2e_limit 10)))
  while :; do
    most=0
    for id in $(xdotool search --onlyvisible --pid "$pid" --name '^KYN Agent' 2>/dev/null); do
      read -r x y w h < <(xdotool getwindowgeometry --shell "$id" 2>/dev/null |
        awk -F= '/^X=/{x=$2}/^Y=/{y=$2}/^WIDTH=/{w=$2}/^HEIGHT=/{h=$2}END{print x, y, w, h}')
      [[ -n "$w" && -n "$h" ]] || continue
      area=$((w * h))
      if ((area > most)); then
        most=$area
        geometry="$x $y $w $h"
      fi
    done
    [[ -n "$geometry" ]] && break
    ((SECONDS < deadline)) || fail "kyn-gui's main window is not on the screen"
    nap 0.1
  done
  echo "$geometry"
}

main_window_origin() {
  local x y w h
  read -r x y w h < <(main_window_geometry)
  echo "$x $y"
}

# Clicks with the real pointer (XTest) where the page pointed (driver_common.js's point).
x_click() {  # log file, name, button (1 left, 3 right), seconds
  local px py wx wy
  wait_step "$1" "point $2 " "$4"
  read -r px py < <(grep -o "E2E: point $2 [0-9-]* [0-9-]*" "$1" | tail -1 | awk '{print $4, $5}')
  read -r wx wy < <(main_window_origin)
  xdotool mousemove $((wx + px)) $((wy + py)) click "$3"
}

# Waits for a file dialog with this title and answers it as a user types a path into it:
# Alt+Home leaves the recent files (whose list ignores a typed path) for the home folder,
# Ctrl+L opens the location field, Return accepts. A Return may first take the field's
# completion, or (in a folder chooser) go into the folder typed: the user presses it again
# until the dialog closes. GTK drops the keys that reach the field before it is first drawn
# (on a busy machine the dialog handles Ctrl+L and the typed keys in one go), so every other
# try types the path again over whatever the field took.
answer_file_dialog() {  # title, path, seconds
  # The condition is evaluated inside wait_until, where $1 is its own: it reads these.
  local title=$1 id=""
  wait_until "$3" 'id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1); [[ -n "$id" ]]' ||
    fail "the dialog \"$title\" did not open"
  # Keys go to the focused window, as the keyboard's do.
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  # The dialog takes the keys in the order they come, each after the one before.
  xdotool key alt+Home
  xdotool key ctrl+l
  xdotool type --delay 20 "$2"
  local tries=0
  until ! xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; do
    ((++tries <= 6)) || fail "the dialog \"$title\" did not take $2"
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    if ((tries % 2 == 0)); then
      xdotool key ctrl+a
      xdotool type --delay 20 "$2"
    fi
    xdotool key Return
    wait_until 5 '! xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1' || true
  done
}

# A screenshot that shows something: many colours, no flat image.
check_shot() {  # file
  looks_blank "$1" && fail "$1 looks blank (${shot_colours[$1]} colours)"
  return 0
}

# Whether a process the script started still runs (an ended child not yet waited for does not).
running() {  # pid
  local stat
  read -r stat 2>/dev/null </proc/"$1"/stat || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}
# Ends a process the script started. One that has not ended a while after SIGTERM leaves its
# threads' stacks in the output folder and is killed, and the test fails: a program that hangs
# on quitting is a fault, and waiting on it would hold the test until CTest's own limit.
end_process() {  # pid
  local p=$1 deadline
  own_child "$p" || { wait "$p" 2>/dev/null; return 0; }
  kill "$p" 2>/dev/null || return 0
  deadline=$((SECONDS + $(e2e_limit 30)))
  while running "$p" && ((SECONDS < deadline)); do nap 0.1; done
  if running "$p"; then
    echo "FAIL: process $p ($(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null | cut -c1-100)) did not end after SIGTERM; stacks: $out/hang-$p.txt"
    command -v gdb >/dev/null 2>&1 && timeout 120 gdb -p "$p" -batch -ex "thread apply all bt" >"$out/hang-$p.txt" 2>&1
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
    return 1
  fi
  wait "$p" 2>/dev/null || true
}

# Ends kyn-gui and the window manager if they still run and removes the user's folders,
# on every way out; a script that needs more redefines it.
cleanup() {
  local p ended=0
  for p in "${pid:-}" "${wm:-}"; do
    [[ -n "$p" ]] || continue
    end_process "$p" || ended=1
  done
  remove_user_folders
  ((ended == 0)) || exit 1
}
# A test that ends with a failure nobody named (an exit of a helper, a signal): name the
# command that ended it.
e2e_on_exit() {
  local status=$1 line=$2 command=$3
  if ((status != 0 && status != 77 && e2e_failed == 0)); then
    echo "FAIL: the test script ended with status $status at line $line: $command" >&2
  fi
  cleanup
}
trap 'e2e_on_exit $? "$LINENO" "$BASH_COMMAND"' EXIT
