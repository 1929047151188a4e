#!/usr/bin/env bash
# End-to-end check of the settings page against kyn-core-fake's demo: the access boundary
# chosen with real input (full control only after its confirmation), a switch saved at
# once, kept across a restart of kyn-gui, the dark theme reaches the shell, and the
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
page_script "$out/settings_sandbox.js" "$here/settings_sandbox.js"

pid=""
stop_gui() {
  kill -TERM "$pid"
  wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
  pid=""
}

# The access boundary, chosen with the pointer and the keyboard as a user would. kyn-core
# keeps every request it gets, so the test sees what each choice sent.
window_manager
echo '{"record": {"requests": "'"$out"'/core-requests.jsonl"}}' >"$out/core-script.json"
KYN_CORE_FAKE_SCRIPT=$out/core-script.json KYN_GUI_TEST_SCRIPT=$out/settings_sandbox.js "$gui" --workspace "$out/ws" \
  >"$out/gui-sandbox.out" 2>"$out/gui-sandbox.err" &
pid=$!
log=$out/gui-sandbox.err
# Whether a select's list is on the screen: kyn-gui's window of the combo type. Counting
# kyn-gui's windows cannot tell, as the pet's bubble comes and goes meanwhile.
list_open() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_COMBO && return 0
  done
  return 1
}
# Opens the select the page points at and moves through its list with the keys.
choose() {  # point name, keys...
  local name=$1
  shift
  wait_step "$log" "point $name " 90
  x_click "$log" "$name" 1 30
  wait_until 30 list_open || fail "the list of \"$name\" did not open"
  xdotool key "$@" Return
  wait_until 30 '! list_open' || fail "the list of \"$name\" did not close"
}
choose choose-full Down
screenshot "$log" confirm "$out/sandbox-confirm.png" 30
x_click "$log" cancel 1 30
wait_step "$log" "declined kept the boundary" 30
choose choose-full-again Down
x_click "$log" confirm 1 30
screenshot "$log" full "$out/sandbox-full.png" 30 "$out/sandbox-confirm.png"
screenshot "$log" continued "$out/sandbox-continued.png" 60 "$out/sandbox-full.png"
choose choose-read-only Up Up
screenshot "$log" read-only "$out/sandbox-read-only.png" 30 "$out/sandbox-continued.png"
wait_step "$log" "sandbox ok" 30
for shot in confirm full continued read-only; do check_shot "$out/sandbox-$shot.png"; done
stop_gui
# The runs below are placed without a window manager.
end_child "$wm"
wm=""
python3 - "$out/core-requests.jsonl" <<'PY' || fail "kyn-core was not told the boundaries as chosen"
import json, sys
calls = [json.loads(l) for l in open(sys.argv[1])]
sandbox = [c for c in calls if c["method"] in (
    "permission/enter_full_access", "runtime/sandbox_mode/set", "sandbox/derive_policy", "sandbox/set_policy",
    "permission/approval_mode/set")]
methods = [c["method"] for c in sandbox]
# Declining sent nothing: full access was entered once, for the workspace of the run.
full = [c for c in sandbox if c["method"] == "permission/enter_full_access"]
assert len(full) == 1, methods
# Read-only came after it: the mode, the policy derived for it and installed, approvals on request.
last = sandbox[methods.index("permission/enter_full_access") + 1:]
assert [c["method"] for c in last] == ["runtime/sandbox_mode/set", "sandbox/derive_policy", "sandbox/set_policy",
                                       "permission/approval_mode/set"], methods
assert last[0]["params"]["mode"] == "read-only" and last[1]["params"]["mode"] == "read-only", last
assert last[2]["params"]["policy"]["mode"] == "read-only", last[2]
assert last[3]["params"]["mode"] == "on-request", last[3]
PY

KYN_GUI_TEST_SCRIPT=$out/settings.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
prev=""
for shot in git dark feedback; do
  screenshot "$out/gui.err" "$shot" "$out/settings-$shot.png" 90 "$prev"
  prev=$out/settings-$shot.png
done
# The network window loads a page of its own: pictured once it has drawn its text.
wait_step "$out/gui.err" "screenshot network\b" 30
net=""
wait_until 30 'net=$(xdotool search --onlyvisible --name "^运行诊断$" 2>/dev/null | head -1) && [[ -n "$net" ]] &&
  (($(import -window "$net" png:- 2>/dev/null | identify -format "%k" - 2>/dev/null || echo 0) > 100))' ||
  fail "the network window did not show its page"
screenshot "$out/gui.err" network "$out/settings-network.png" 30 "$prev"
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
