#!/usr/bin/env bash
# End-to-end check of the settings page against kyn-core-fake's demo: a switch is saved
# at once, kept across a restart of kyn-gui, the dark theme reaches the shell, and the
# about section opens the feedback dialog and the network inspection window. Screenshots are checked for content.
#   settings_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "settings end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/settings.js" "$here/settings.js"
page_script "$out/settings_kept.js" "$here/settings_kept.js"

pid=""
check_shot() {  # file
  local colours
  colours=$(identify -format '%k' "$1")
  ((colours > 200)) || fail "$1 looks blank ($colours colours)"
}
differs() {  # a, b
  local diff
  diff=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  # compare may print large counts as 1.0496e+06.
  (($(awk '{printf "%d", $1}' <<<"$diff") > 1000)) || fail "$2 does not differ from $1 ($diff pixels)"
}
stop_gui() {
  kill -TERM "$pid"
  wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
  pid=""
}

KYN_GUI_TEST_SCRIPT=$out/settings.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
prev=""
for shot in git dark feedback network; do
  screenshot "$out/gui.err" "$shot" "$out/settings-$shot.png" 90 "$prev"
  prev=$out/settings-$shot.png
done
wait_step "$out/gui.err" "settings ok" 30
for shot in git dark feedback network; do check_shot "$out/settings-$shot.png"; done
differs "$out/settings-git.png" "$out/settings-dark.png"
differs "$out/settings-dark.png" "$out/settings-feedback.png"
differs "$out/settings-feedback.png" "$out/settings-network.png"
stop_gui

# The demo's workspace is kyn-core's default one, so the home settings document holds it.
doc=$(find "$out" -name settings.json -path '*/.kyn/*' -newer "$out/settings.js" | head -1)
[[ -n "$doc" ]] || fail "no settings document was written"
python3 - "$doc" <<'PY' || fail "the settings document does not hold the change"
import json, sys
text = open(sys.argv[1]).read()
doc = json.loads(text)
assert doc["git_commit_marker"] is False and doc["git_commit_reminder"] is True, doc
assert list(doc) == sorted(doc) and text.endswith("}\n"), text
PY

KYN_GUI_TEST_SCRIPT=$out/settings_kept.js "$gui" --workspace "$out/ws" >"$out/gui2.out" 2>"$out/gui2.err" &
pid=$!
screenshot "$out/gui2.err" "kept" "$out/settings-kept.png" 90
wait_step "$out/gui2.err" "settings kept ok" 30
check_shot "$out/settings-kept.png"
stop_gui
echo "settings end to end: all checks passed; screenshots in $out"
