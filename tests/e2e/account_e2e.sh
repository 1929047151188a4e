#!/usr/bin/env bash
# End-to-end check of the account menu and the plugin market: kyn-gui against
# kyn-core-fake's demo and a loopback account service signs in through the browser
# flow (the browser is a stub that records the link), shows the account, and opens the
# market panel with the demo's plugins.
# A development build talks only to its test service origin, so the loopback service
# listens there: the test runs when the build's test origin is http://127.0.0.1:<port>
# (configure with -DKYN_TEST_ORIGIN=http://127.0.0.1:18437) and is skipped otherwise.
#   account_e2e.sh <kyn-gui> <kyn-core-fake> <output folder> <the build's test origin>
set -euo pipefail
if [[ "${1:-}" != "--inner" ]]; then
  origin=${4:-}
  if [[ ! "$origin" =~ ^http://127\.0\.0\.1:[0-9]+$ ]]; then
    echo "SKIP: the build's test service origin ($origin) is not a loopback address; account end-to-end test not run"
    exit 77
  fi
  export ACCOUNT_E2E_ORIGIN=$origin
fi

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "account end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/account.js" "$here/account.js"

pid=""
server=""
cleanup() {
  end_child "$pid"
  end_child "$server"
}

python3 "$here/account_server.py" "$out/port" "${ACCOUNT_E2E_ORIGIN##*:}" 2>"$out/server.err" &
server=$!
# Another tree's run of this test may hold the port for the length of its run.
wait_until 300 '[[ -s "$out/port" ]]' || fail "the account server did not start (is port ${ACCOUNT_E2E_ORIGIN##*:} taken?)"
unset KYN_ACCOUNT_BASE_URL  # the build's own test origin

# The system browser: records the links it is asked to open.
mkdir -p "$out/bin"
printf '#!/bin/sh\necho "$1" >>"%s/opened"\n' "$out" >"$out/bin/xdg-open"
chmod +x "$out/bin/xdg-open"
export PATH="$out/bin:$PATH"

KYN_GUI_TEST_SCRIPT=$out/account.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" "account" "$out/account.png" 90
screenshot "$out/gui.err" "market" "$out/market.png" 60 "$out/account.png"
# A second launch with an install link hands it to the running window and exits, even
# from a runtime folder of its own: one home has one instance, which keeps its files.
link="kynagent-dev://plugin-install?id=kyn.issue-tracker&version=0.9.1&digest=$(printf 'a%.0s' {1..64})&environment=sandbox"
KYN_GUI_INSTANCE_DIR=$KYN_XVFB_DIR/instance-2 timeout "$(e2e_limit 60)" "$gui" "$link" >"$out/gui2.out" 2>"$out/gui2.err" ||
  fail "the second launch with the install link failed"
screenshot "$out/gui.err" "link" "$out/link.png" 60 "$out/market.png"
wait_step "$out/gui.err" "account ok" 30

grep -qx "https://login.invalid/desktop" "$out/opened" || fail "the sign-in page was not opened in the browser"
grep -q "ticket-exchange" "$out/server.err" || fail "the ticket was never exchanged"
grep -q "plugin-market/sessions" "$out/server.err" || fail "no market session was asked for"
# The session is stored encrypted, never in clear.
creds=$HOME/.config/kyn/credentials
[[ -f "$creds/credentials.enc" ]] || fail "no credentials file"
! grep -q "e2e-access" "$creds/credentials.enc" || fail "the access token is stored in clear"
[[ "$(stat -c %a "$creds/credentials.enc")" == 600 ]] || fail "credentials.enc is not private"
for shot in account market link; do
  check_shot "$out/$shot.png"
done
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "account end to end: all checks passed; screenshots in $out"
