#!/usr/bin/env bash
# Start-up with folders kyn-gui cannot use: a home whose path holds a byte that is not UTF-8
# (0xFF) or a line break, and a configuration folder on a read-only disk. Each time a window
# says which folder and why, in the language of the user's locale, before anything is
# written; closing it ends kyn-gui with status 1, and nothing was written outside the home
# (no look-alike folder with U+FFFD, nothing in the working folder).
#   startup_folders_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "start-up folders end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)

pid=""
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
window_manager

mounted=""
cleanup_mount() {
  [[ -z "$mounted" ]] || umount "$mounted" 2>/dev/null || true
  mounted=""
}
trap 'e2e_status=$? e2e_line=$LINENO e2e_command=$BASH_COMMAND; cleanup_mount; e2e_on_exit "$e2e_status" "$e2e_line" "$e2e_command"' EXIT

# The problem window of kyn-gui's process, once it is on the screen.
problem_window() {
  xdotool search --onlyvisible --pid "$pid" --name '^KYN Agent' 2>/dev/null | head -1
}

# Starts kyn-gui with the environment given, photographs its window, checks the text it
# printed, closes the window with the keyboard and checks how kyn-gui ended.
run_case() {  # name, text the window must hold, env assignments...
  local name=$1 want=$2
  shift 2
  mkdir -p "$out/cwd-$name"
  (cd "$out/cwd-$name" && exec env "$@" "$gui") >"$out/gui-$name.out" 2>"$out/gui-$name.err" &
  pid=$!
  local id=""
  wait_until 60 'id=$(problem_window); [[ -n "$id" ]]' || fail "$name: no window says why kyn-gui cannot start"
  # The window is drawn a moment after it is mapped.
  local tries=0
  capture "$out/$name.png"
  while looks_blank "$out/$name.png" && ((++tries <= 20)); do
    nap 0.25
    capture "$out/$name.png"
  done
  check_shot "$out/$name.png"
  grep -qF -- "$want" "$out/gui-$name.err" || fail "$name: kyn-gui did not say \"$want\": $(cat "$out/gui-$name.err")"
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  xdotool key Return
  wait_until 30 '! running "$pid"' || fail "$name: kyn-gui did not end when its window was closed"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  ((rc == 1)) || fail "$name: kyn-gui ended with status $rc, want 1"
  [[ -z "$(ls -A "$out/cwd-$name")" ]] || fail "$name: kyn-gui wrote into the working folder: $(ls -A "$out/cwd-$name")"
  echo "$name: window shown and closed"
}

# Nothing anywhere under the output folder has a name with U+FFFD (the look-alike of 0xFF),
# and the data folder was never made.
nothing_written_elsewhere() {  # name
  local lookalike
  lookalike=$(find "$out" -name $'*\xef\xbf\xbd*' 2>/dev/null | head -3)
  [[ -z "$lookalike" ]] || fail "$1: kyn-gui wrote to a look-alike path: $lookalike"
  [[ ! -e "$KYN_DESKTOP_DATA_DIR" ]] || fail "$1: kyn-gui made its data folder $KYN_DESKTOP_DATA_DIR"
}

# 1. A home whose path holds 0xFF; the Chinese default.
bad=$out/home-$'\xff'-bad
mkdir -p "$bad"
run_case byte-home "不是 UTF-8 文字的字节" HOME="$bad" LANG=zh_CN.UTF-8
[[ -z "$(ls -A "$bad")" ]] || fail "byte-home: kyn-gui wrote into the home it refused"
nothing_written_elsewhere byte-home

# 2. A home whose path holds a line break; an English locale.
newline=$out/home-$'\n'-line
mkdir -p "$newline"
run_case newline-home "a line break or another control character" HOME="$newline" LANG=en_US.UTF-8
[[ -z "$(ls -A "$newline")" ]] || fail "newline-home: kyn-gui wrote into the home it refused"
nothing_written_elsewhere newline-home

# 3. The configuration folder, where this build keeps its data, on a read-only disk (root
#    ignores permission bits, so a read-only mount stands in for a folder of another user).
config=$HOME/.config
mkdir -p "$config"
if mount -t tmpfs -o size=1m,ro tmpfs "$config" 2>/dev/null; then
  mounted=$config
  run_case config-zh "所在的磁盘或文件夹是只读的" -u KYN_DESKTOP_DATA_DIR LANG=zh_CN.UTF-8
  run_case config-en "its disk or folder is read-only" -u KYN_DESKTOP_DATA_DIR LANG=en_US.UTF-8
  grep -qF "$config/KYN Dev" "$out/gui-config-en.err" || fail "config-en: the window does not name the folder"
  cleanup_mount
else
  echo "SKIP (part): mounting a read-only folder is not allowed here; the configuration folder case not run"
fi

echo "start-up folders end to end: all checks passed; screenshots in $out"
