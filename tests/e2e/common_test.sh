#!/usr/bin/env bash
# The desktop tests' shared failure handling, without a display: a command failing inside a
# helper is named with its file and line; what the script lets fail (a checked call, a
# command substitution's inner command, a subshell whose end is allowed) is not; an exit
# nobody explained is named by the exit handler.
#   common_test.sh <output folder>
# The checks' bodies are scripts of their own: their expansions are theirs.
# shellcheck disable=SC2016
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"

failures=0
# Runs a test script body after the shared file is sourced; checks its status and that its
# output holds the given text (none expected when empty).
check() {  # name, status, text, body
  local script=$work/$1.sh status=0 output
  mkdir -p "$work/$1"
  printf 'set -euo pipefail\nsource %q\nout=%q\nsource %q\n%s\n' "$here/../gui_env.sh" "$work/$1" \
    "$here/e2e_common.sh" "$4" >"$script"
  output=$(bash "$script" 2>&1) || status=$?
  if ((status != $2)) || { [[ -n "$3" ]] && [[ $output != *"$3"* ]]; } || { [[ -z "$3" ]] && [[ $output == *FAIL* ]]; }; then
    echo "FAIL: $1: status $status (expected $2), output:"
    echo "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

check helper_read_at_end 1 "stopped at helper_read_at_end.sh line 6: read -r v < /dev/null" \
'helper() { local v
  read -r v </dev/null
  echo "unreachable"; }
helper'
check helper_in_shared_file 1 "stopped at e2e_common.sh line" 'git_repository "$out/missing"'
check checked_call 0 "" 'helper() { false; }
if helper; then exit 1; fi
helper || true'
check substitution_goes_on 0 "" 'v=$(false; echo fine); [[ $v == fine ]]'
check subshell_end_allowed 0 "" '{ read -r a && read -r b; } < <(false) || true'
check unexplained_exit 3 "ended with status 3" 'helper() { exit 3; }
helper'
check skip_is_quiet 77 "" 'exit 77'
# A child that ends between end_child's check and its signal is no failure.
check end_child_of_a_child_just_ended 0 "" 'sleep 0 & pid=$!
wait "$pid" || true
own_child() { return 0; }
end_child "$pid"'

((failures == 0)) || exit 1
echo "shared failure handling: all checks passed"
