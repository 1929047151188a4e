#!/usr/bin/env bash
# kyn-team end to end: a daemon over kyn-core-fake driving a session to completion,
# bridge mode against a line-speaking peer, and a core that speaks the wrong dialect.
# Usage: e2e_test.sh <kyn-team> <kyn-core-fake>
set -u

TEAM=$1
FAKE=$2
T=$(mktemp -d "${TMPDIR:-/tmp}/kyn-team-e2e-XXXXXX")
PIDS=()
# shellcheck source=../../tests/processes.sh
source "$(dirname "$0")/../../tests/processes.sh"

# Pids of the processes whose working directory is the workspace.
in_workspace() {
  find /proc/[0-9]*/cwd -maxdepth 0 -lname "$T/ws" 2>/dev/null | cut -d/ -f3
}

cleanup() {
  local p
  for p in "${PIDS[@]}"; do end_child "$p" KILL; done
  # A kyn-core child that outlived its daemon would still run in the workspace.
  for p in $(in_workspace); do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

FAILED=0
fail() {
  echo "FAIL: $*" >&2
  FAILED=1
}
expect_eq() {  # what, got, want
  if [ "$2" != "$3" ]; then fail "$1: got [$2], want [$3]"; fi
}

mkdir -p "$T/ws" "$T/home"
export HOME="$T/home"
export KYN_TEAM_STORE_DIR="$T/store"
export KYN_TEAM_CORE_SOCKET="$T/core.sock"
export KYN_CORE_PATH="$FAKE"
export KYN_CORE_FAKE_SCRIPT="$T/core.json"
unset KYN_CORE_STORE_DIR KYN_STORE_DIR KYN_TEAM_STORE

session_id() { sed -n 's/^  "id": "\(.*\)",$/\1/p'; }
phase() { sed -n 's/^  "phase": "\(.*\)",$/\1/p'; }

# Starts the daemon in the background; DAEMON holds its pid once the socket is up.
start_daemon() {
  "$TEAM" daemon serve "$T/ws" >"$T/daemon.out" 2>"$T/daemon.err" &
  DAEMON=$!
  PIDS+=("$DAEMON")
  for _ in $(seq 1 100); do
    [ -S "$KYN_TEAM_CORE_SOCKET" ] && grep -q "kyn-team daemon ready" "$T/daemon.err" && return 0
    kill -0 "$DAEMON" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Stops the daemon with a signal and checks the orderly end.
stop_daemon() {  # signal
  kill "-$1" "$DAEMON"
  wait "$DAEMON"
  expect_eq "daemon exit after SIG$1" "$?" 0
  expect_eq "daemon output after SIG$1" "$(cat "$T/daemon.out")" "null"
  [ -e "$KYN_TEAM_CORE_SOCKET" ] && fail "socket left behind after SIG$1"
  local left
  left=$(in_workspace)
  [ -n "$left" ] && fail "kyn-core child $left outlived the daemon"
}

# --- Daemon: three steps drive the default team to completion -----------------
cat >"$T/core.json" <<JSON
{"record": {"requests": "$T/requests.jsonl"},
 "ignore_stdin_eof": true,
 "methods": {
   "agent/control": {"result": {"agents": [], "agent_id": "agent-{{seq}}"}},
   "agent/run": {"result": {"agent": {"id": "{{params.agent_id}}", "status": "completed"},
                            "output": "summary by {{params.agent_id}}"}}}}
JSON

ID=$("$TEAM" team init -- "write the docs" | session_id)
[ -n "$ID" ] || fail "team init gave no id"

if start_daemon; then
  expect_eq "socket mode" "$(stat -c %a "$KYN_TEAM_CORE_SOCKET")" 600
  for want in ready ready completed; do
    out=$("$TEAM" team step "$ID" 2>"$T/step.err")
    expect_eq "step exit ($want)" "$?" 0
    expect_eq "phase after step" "$(echo "$out" | phase)" "$want"
  done
  expect_eq "role ids" "$(grep -o '"role_id":"[^"]*"' "$T/requests.jsonl" | tr '\n' ' ')" \
    '"role_id":"planner" "role_id":"senior-dev" "role_id":"tester" '
  grep -qF '"task":"write the docs\n\nPrevious role handoff:\nsummary by agent-3"' "$T/requests.jsonl" ||
    fail "second role's task lacks the first role's handoff"
  expect_eq "status after three steps" "$("$TEAM" team status "$ID" | phase)" completed
  stop_daemon INT
else
  fail "daemon did not start: $(cat "$T/daemon.err")"
fi

# A daemon killed in the middle of a step: its kyn-core child ends with it (the fake
# ignores the end of its input, so only the parent-death signal can end it), the step
# says that the daemon ended and what to run, the next daemon removes the socket the
# killed one left, and only quit ends the session left running.
cat >"$T/core.json" <<JSON
{"ignore_stdin_eof": true,
 "methods": {
   "agent/control": {"result": {"agents": [], "agent_id": "agent-{{seq}}"}},
   "agent/run": {"delay_ms": 600000, "result": {}}}}
JSON
ID4=$("$TEAM" team init -- "interrupted task" | session_id)
rm -f "$T/daemon.out" "$T/daemon.err"
if start_daemon; then
  "$TEAM" team step "$ID4" >"$T/step.out" 2>"$T/step.err" &
  STEP=$!
  PIDS+=("$STEP")
  for _ in $(seq 1 100); do
    "$TEAM" team status "$ID4" | grep -q '^  "agent_id": "agent-' && break
    sleep 0.1
  done
  kill -KILL "$DAEMON"
  wait "$DAEMON" 2>/dev/null
  wait "$STEP"
  expect_eq "step exit after its daemon was killed" "$?" 1
  expect_eq "step error after its daemon was killed" "$(cat "$T/step.err")" \
    "kyn-team: team daemon ended during the step: start kyn-team daemon serve again, then run kyn-team team quit $ID4"
  for _ in $(seq 1 50); do
    [ -z "$(in_workspace)" ] && break
    sleep 0.1
  done
  [ -n "$(in_workspace)" ] && fail "kyn-core outlived a killed daemon"
  [ -S "$KYN_TEAM_CORE_SOCKET" ] || fail "a killed daemon removed its socket"
  err=$("$TEAM" team step "$ID4" 2>&1 >/dev/null)
  expect_eq "step with the killed daemon's socket" "$err" \
    "kyn-team: team daemon unavailable: start kyn-team daemon serve, or use desktop bridge: the daemon that listened at $KYN_TEAM_CORE_SOCKET has ended"

  rm -f "$T/daemon.out" "$T/daemon.err"
  if start_daemon; then
    grep -qxF "kyn-team daemon: removed the socket of a daemon that had ended: $KYN_TEAM_CORE_SOCKET" "$T/daemon.err" ||
      fail "the new daemon did not say it removed the stale socket: $(cat "$T/daemon.err")"
    for cmd in step pause resume; do
      err=$("$TEAM" team "$cmd" "$ID4" 2>&1 >/dev/null)
      case "$err" in
        *"; its last step ended unfinished: run kyn-team team quit $ID4") ;;
        *) fail "team $cmd on the session left running: $err" ;;
      esac
    done
    out=$("$TEAM" team quit "$ID4" 2>"$T/quit.err")
    expect_eq "quit after the killed daemon (exit)" "$?" 0
    expect_eq "phase after quit" "$(echo "$out" | phase)" quit
    # A live daemon's socket is never taken: a second daemon on another store refuses it.
    err=$(KYN_TEAM_STORE_DIR="$T/store2" "$TEAM" daemon serve "$T/ws" 2>&1 >/dev/null)
    expect_eq "daemon on a live socket" "$err" \
      "kyn-team: socket already exists; inspect daemon before removing a stale socket"
    stop_daemon INT
  else
    fail "daemon did not start over a stale socket: $(cat "$T/daemon.err")"
  fi
else
  fail "daemon did not start for the kill test: $(cat "$T/daemon.err")"
fi

# A session file replaced by something else: the step names the file and what to do,
# and nothing is written over it.
ID5=$("$TEAM" team init -- "a task" | session_id)
printf 'not a session\n' >"$KYN_TEAM_STORE_DIR/$ID5.json"
cat >"$T/core.json" <<JSON
{"ignore_stdin_eof": true,
 "methods": {"agent/control": {"result": {"agents": [], "agent_id": "agent-{{seq}}"}}}}
JSON
rm -f "$T/daemon.out" "$T/daemon.err"
if start_daemon; then
  err=$("$TEAM" team step "$ID5" 2>&1 >/dev/null)
  expect_eq "step over a garbage session file (exit)" "$?" 1
  case "$err" in
    "kyn-team: team session $KYN_TEAM_STORE_DIR/$ID5.json cannot be read ("*"); restore it from a copy, or remove it to forget the session") ;;
    *) fail "step over a garbage session file: $err" ;;
  esac
  expect_eq "garbage session file kept" "$(cat "$KYN_TEAM_STORE_DIR/$ID5.json")" "not a session"
  stop_daemon INT
else
  fail "daemon did not start for the garbage test: $(cat "$T/daemon.err")"
fi

# SIGTERM ends the daemon in the same orderly way.
rm -f "$T/daemon.out" "$T/daemon.err"
if start_daemon; then stop_daemon TERM; else fail "daemon did not start again: $(cat "$T/daemon.err")"; fi

# --- Bridge mode ----------------------------------------------------------------
# kyn-core-fake with line framing plays the process that started kyn-team.
bridge_step() {  # script, session id; sets RC, LINES
  rm -f "$T/to_team" "$T/from_team" "$T/bridge.jsonl"
  mkfifo "$T/to_team" "$T/from_team"
  "$FAKE" --stdio --script "$1" <"$T/from_team" >"$T/to_team" &
  local peer=$!
  PIDS+=("$peer")
  # Output first: the peer opens its input first, so the opens pair up.
  "$TEAM" --bridge-stdio team step "$2" >"$T/from_team" <"$T/to_team"
  RC=$?
  wait "$peer"
}

cat >"$T/bridge-ok.json" <<JSON
{"dialect": "jsonrpc2", "framing": "lines", "record": {"requests": "$T/bridge.jsonl"},
 "methods": {
   "agent/control": {"result": {"agent_id": "bridged-1"}},
   "agent/run": {"result": {"agent": {"id": "bridged-1", "status": "completed"}, "output": "done"}}}}
JSON
ID2=$("$TEAM" team init -- "bridge task" | session_id)
bridge_step "$T/bridge-ok.json" "$ID2"
expect_eq "bridge step exit" "$RC" 0
expect_eq "bridge first line" "$(sed -n 1p "$T/bridge.jsonl")" \
  '{"id":1,"jsonrpc":"2.0","method":"agent/control","params":{"action":"list"}}'
expect_eq "bridge run request id" "$(sed -n 3p "$T/bridge.jsonl" | grep -o '^{"id":[0-9]*,')" '{"id":3,'
case "$(sed -n 4p "$T/bridge.jsonl")" in
  '{"method":"team/result","result":{'*'"phase":"ready"'*) ;;
  *) fail "bridge result line: $(sed -n 4p "$T/bridge.jsonl")" ;;
esac

cat >"$T/bridge-bad-id.json" <<JSON
{"dialect": "jsonrpc2", "framing": "lines", "record": {"requests": "$T/bridge.jsonl"},
 "methods": {"agent/control": {"reply_id": 2, "result": {}}}}
JSON
ID3=$("$TEAM" team init -- "another task" | session_id)
bridge_step "$T/bridge-bad-id.json" "$ID3"
expect_eq "bridge exit on a wrong id" "$RC" 1
expect_eq "bridge lines on a wrong id" "$(cat "$T/bridge.jsonl")" \
  '{"id":1,"jsonrpc":"2.0","method":"agent/control","params":{"action":"list"}}
{"error":"team operation failed; inspect local state before retrying","method":"team/result"}'
expect_eq "session after a failed probe" "$("$TEAM" team status "$ID3" | phase)" ready

# --- A kyn-core that answers with a version member is refused -----------------
cat >"$T/core.json" <<JSON
{"dialect": "jsonrpc2", "methods": {"agent/control": {"result": {"agents": []}}}}
JSON
"$TEAM" daemon serve "$T/ws" >"$T/daemon.out" 2>"$T/daemon.err" &
DAEMON=$!
PIDS+=("$DAEMON")
wait "$DAEMON"
expect_eq "daemon exit with a versioned core" "$?" 1
expect_eq "daemon error with a versioned core" "$(cat "$T/daemon.err")" \
  "kyn-team: unexpected core wire version; adapter update required"
[ -e "$KYN_TEAM_CORE_SOCKET" ] && fail "socket left behind after a failed start"

exit "$FAILED"
