#!/usr/bin/env bash
# End-to-end check of the automations page against kyn-core-fake's demo: a template is
# created in the editor (after schedules that would fire every second or never were
# refused there), run at once, and its conversation and run card are shown.
# Screenshots of the views are checked, and the template is in the store file.
#   automations_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "automations end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/automations.js" "$here/automations.js"

pid=""

KYN_GUI_TEST_SCRIPT=$out/automations.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" cron-refused "$out/automations-cron-refused.png" 90
screenshot "$out/gui.err" templates "$out/automations-templates.png" 90
screenshot "$out/gui.err" chat "$out/automations-chat.png" 90
screenshot "$out/gui.err" history "$out/automations-history.png" 60
wait_step "$out/gui.err" "automations ok" 30
for shot in cron-refused templates chat history; do check_shot "$out/automations-$shot.png"; done
differs "$out/automations-templates.png" "$out/automations-chat.png"
differs "$out/automations-templates.png" "$out/automations-history.png"

# The template was written to the store file.
store=$(find "$out" -name automation.json -path '*/.kyn/*' | head -1)
[[ -n "$store" ]] || fail "no automation store was written"
python3 - "$store" <<'PY' || fail "the store does not hold the template"
import json, sys
doc = json.load(open(sys.argv[1]))
[t] = [t for t in doc["templates"] if t["title"] == "端到端巡检"]
assert t["schedule"] == "0 9 * * 1" and t["enabled"] is True and t["preset"] is False, t
PY
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "automations end to end: all checks passed; screenshots in $out"
