#!/usr/bin/env bash
# End-to-end check of the plugin search against kyn-core-fake's demo index: a search,
# the permission question before the install, and the install after consent.
#   plugins_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "plugins end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/plugins.js" "$here/plugins.js"

pid=""

KYN_GUI_TEST_SCRIPT=$out/plugins.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" "confirm" "$out/plugins-confirm.png" 90
screenshot "$out/gui.err" "installed" "$out/plugins-installed.png" 60
wait_step "$out/gui.err" "plugins ok" 30
for shot in confirm installed; do
  check_shot "$out/plugins-$shot.png"
done
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "plugins end to end: all checks passed; screenshots in $out"
