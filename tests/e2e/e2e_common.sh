# Sourced by the end-to-end scripts after gui_env_enter: failing with kyn-gui's output,
# waiting for a step the page script reports, and ending kyn-gui on exit. They use $out
# and $pid (kyn-gui).

fail() {
  echo "FAIL: $*"
  for f in "$out"/gui*.out "$out"/gui*.err; do
    [[ -f "$f" ]] && { echo "--- $f (tail) ---"; tail -30 "$f"; }
  done
  # kyn-gui's own log tells what the back end did meanwhile (time, level, message).
  local log=${KYN_DESKTOP_DATA_DIR:-$out/desktop}/.kyn/logs/app/kyn-app.log
  if [[ -f "$log" ]]; then
    echo "--- $log (tail) ---"
    tail -25 "$log" | sed -E 's/^\{"time":"[0-9-]+T([^"]+)","level":"([A-Z]+)".*"msg":"([^"]*)"(.{0,60}).*/\1 \2 \3\4/'
  fi
  exit 1
}

# Waits for a line of the page script; a failure line ends the test at once.
wait_step() {  # file, text, seconds
  local deadline=$((SECONDS + $3))
  until grep -q -- "E2E: $2" "$1" 2>/dev/null; do
    if grep -q -- "E2E: .* failed:" "$1" 2>/dev/null; then fail "$(grep -o 'E2E: .* failed:.*' "$1" | head -1)"; fi
    ((SECONDS < deadline)) || fail "timed out waiting for \"$2\""
    kill -0 "$pid" 2>/dev/null || fail "kyn-gui exited while waiting for \"$2\""
    sleep 0.05
  done
}

# The page waits in its `shot` until the picture is taken: kyn-gui looks for the
# acknowledgement files here.
export KYN_GUI_TEST_ACK_DIR=$out/acks
rm -rf "$KYN_GUI_TEST_ACK_DIR"
mkdir -p "$KYN_GUI_TEST_ACK_DIR"

# Takes the screenshot the page asks for and lets the page go on. Given the picture
# before it, looks again while the two are the same: a busy machine may paint the
# step a little after the page asked.
screenshot() {  # log file, name, png, seconds[, previous png]
  wait_step "$1" "screenshot $2\b" "$4"
  import -window root "$3"
  if [[ -n "${5:-}" ]]; then
    local d tries=0
    # compare may print large counts as 1.0496e+06.
    while d=$(compare -metric AE "$5" "$3" null: 2>&1 || true); (($(awk '{printf "%d", $1}' <<<"$d") <= 1000)) &&
      ((++tries <= 20)); do
      sleep 0.25
      import -window root "$3"
    done
  fi
  touch "$KYN_GUI_TEST_ACK_DIR/$2"
}

# Ends kyn-gui if it still runs, on every way out; a script that needs more redefines it.
cleanup() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
