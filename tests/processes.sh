# Sourced by test scripts: ending the processes a script started, and only those.

# Whether a process is still one this script started. Once bash has reaped an ended child its
# number is free, and numbers come round within one test run (pid_max is 32768 here): a kill
# of an ended child's number can end another test's process, kyn-gui among them.
own_child() {  # pid
  local stat state ppid
  read -r stat 2>/dev/null </proc/"$1"/stat || return 1
  read -r state ppid _ <<<"${stat##*) }"
  [[ $ppid == "$$" || $ppid == "$BASHPID" ]]
}
# Signals a process this script started, if it still is one; then waits for it.
end_child() {  # pid [signal]
  [[ -n "$1" ]] || return 0
  # It may end between the check and the signal.
  if own_child "$1"; then kill -"${2:-TERM}" "$1" 2>/dev/null || true; fi
  wait "$1" 2>/dev/null || true
}
