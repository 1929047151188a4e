#!/usr/bin/env bash
# End-to-end check of the team page against kyn-core-fake's demo and the real kyn-team,
# with kyn-gui started as scripts/run starts it (kyn-team found beside it, no KYN_TEAM_PATH):
# a team task is created and stepped from the page, the screenshot is checked, and
# kyn-team's store holds the team as a private file.
#   team_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "team end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/team.js" "$here/team.js"

pid=""
unset KYN_TEAM_PATH
[[ -x "$(dirname "$gui")/kyn-team" ]] || fail "kyn-team is not built beside kyn-gui"

KYN_GUI_TEST_SCRIPT=$out/team.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" "team" "$out/team.png" 180
wait_step "$out/gui.err" "team ok" 30
check_shot "$out/team.png"

# kyn-team kept the stepped team in its own store, readable by us alone.
files=("$HOME"/.kyn-team/*.json)
[[ ${#files[@]} -eq 1 && -f "${files[0]}" ]] || fail "kyn-team's store does not hold exactly one team"
[[ $(stat -c %a "${files[0]}") == 600 ]] || fail "the team file is not private: $(stat -c %a "${files[0]}")"
python3 - "${files[0]}" <<'PY' || fail "the stored team is not the stepped one"
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["task"].startswith("端到端团队任务") and doc["next"] == 1 and doc["phase"] == "ready", doc
PY
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "team end to end: all checks passed; screenshot in $out"
