#!/usr/bin/env bash
# End-to-end check of the capability views against kyn-core-fake's demo: an MCP server
# added and listed, a rules document saved and read back from disk, a task killed, and
# screenshots of each view checked for content.
#   capabilities_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "capabilities end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/capabilities.js" "$here/capabilities.js"

pid=""

KYN_GUI_TEST_SCRIPT=$out/capabilities.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
shots=(mcp rules tasks usage memory skills notifications)
for shot in "${shots[@]}"; do
  screenshot "$out/gui.err" "$shot" "$out/capabilities-$shot.png" 120
done
wait_step "$out/gui.err" "capabilities ok" 30
for shot in "${shots[@]}"; do check_shot "$out/capabilities-$shot.png"; done

# The rules document the page saved is on disk with the typed text.
path=$(grep -o 'E2E: rules saved at .*' "$out/gui.err" | head -1 | sed 's/^E2E: rules saved at //')
[[ -n "$path" && -f "$path" ]] || fail "the rules document was not written (${path:-no path})"
[[ "$(cat "$path")" == $'# e2e rules\n\n- 端到端写入' ]] || fail "the rules document holds: $(cat "$path")"

kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "capabilities end to end: all checks passed; screenshots in $out"
