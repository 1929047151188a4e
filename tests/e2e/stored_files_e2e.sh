#!/usr/bin/env bash
# Start-up with each bad stored file: a byte-order mark (read past), a FIFO, a truncated
# or garbage document, one that is not a JSON object, one over the size limit, in place
# of ~/.kyn.json, .kyn/settings.json, automation.json and the workspace rules file. Each
# time kyn-gui starts, its window shows the page, and a notice names each file it could
# not read and why; the automation file is kept (with a copy aside). A FIFO in the
# workspace is answered with an error within a bound by the preview and attachment
# routes and bound calls, and kyn-gui then quits within seconds.
#   stored_files_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "stored files end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)

pid=""
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
window_manager

state=$KYN_DESKTOP_DATA_DIR
config=$state/.kyn.json
home_settings=$state/.kyn/settings.json
ws_settings=$out/ws/.kyn/settings.json
automation=$state/.kyn/automation.json
rules=$out/ws/KYN.md
export KYN_WORKSPACE_ROOT=$out/ws

# Empties every stored file the runs plant.
reset() {
  rm -rf "$state" "$out/ws/.kyn" "$rules" "$out/ws/page.html" "$out/ws/notes.txt" "$out/ws/theme.kyn-theme"
  mkdir -p "$state/.kyn" "$out/ws/.kyn"
}

# Starts kyn-gui with the page script for one case, waits for its steps, checks the
# screenshots, dismisses a notice with the pointer, and quits kyn-gui with SIGTERM, which
# must take seconds.
run_case() {  # name, expectations (JSON)
  local name=$1
  echo "const STORED = $2;" >"$out/$name.case.js"
  page_script "$out/$name.js" "$out/$name.case.js" "$here/stored_files.js"
  KYN_GUI_TEST_SCRIPT=$out/$name.js "$gui" --workspace "$out/ws" >"$out/gui-$name.out" 2>"$out/gui-$name.err" &
  pid=$!
  screenshot "$out/gui-$name.err" started "$out/$name.png" 120
  check_shot "$out/$name.png"
  # A notice is dismissed with the pointer, as a user does, and stays away.
  if grep -q '"notices": \[\[' "$out/$name.case.js"; then
    x_click "$out/gui-$name.err" dismiss 1 60
    screenshot "$out/gui-$name.err" dismissed "$out/$name-dismissed.png" 60 "$out/$name.png"
    check_shot "$out/$name-dismissed.png"
  fi
  wait_step "$out/gui-$name.err" "stored files ok" 60
  local start=$SECONDS
  kill -TERM "$pid"
  wait_until 15 '! kill -0 "$pid" 2>/dev/null' || fail "$name: kyn-gui did not quit within 15 s of SIGTERM"
  wait "$pid" || fail "$name: kyn-gui exited badly after SIGTERM"
  pid=""
  # Its log names who ended it: this script.
  local quit
  quit=$(grep -h '"shell.app.quit_on_signal"' "${KYN_DESKTOP_DATA_DIR:-$out/desktop}/.kyn/logs/app/kyn-app.log" | tail -1)
  [[ $quit =~ \"sender_pid\":$$[,}] && $quit == *'"signal":15'* && $quit == *stored_files_e2e.sh* ]] ||
    fail "$name: kyn-gui's log does not name this script as the sender of SIGTERM: $quit"
  echo "$name: started, checked, quit in $((SECONDS - start)) s"
}

paths() {  # the file each kind of notice names
  printf '{"settings": "%s", "workspace_settings": "%s", "automation": "%s", "rules": "%s"}' \
    "$config" "$home_settings" "$automation" "$rules"
}

# 1. A byte-order mark before both settings documents: read past it, no notice, and the
#    language the file asks for.
reset
printf '\xef\xbb\xbf{"gui_language": "en"}\n' >"$config"
printf '\xef\xbb\xbf{\r\n  "theme": "dark"\r\n}\r\n' >"$home_settings"
cp "$home_settings" "$ws_settings"
run_case bom "{\"notices\": [], \"language\": \"en\", \"paths\": $(paths)}"

# 2. FIFOs in place of the settings documents and the rules file, a truncated automation
#    store; FIFOs in the workspace for the routes and calls.
reset
mkfifo "$config" "$home_settings" "$ws_settings" "$rules" "$out/ws/page.html" "$out/ws/notes.txt" "$out/ws/theme.kyn-theme"
mkdir -p "$state/.kyn/attachments"
automation_text='{"templates":[{"id":"mine","title":"Mine","prompt":"keep me","schedule":""}],"presetEn'
printf '%s' "$automation_text" >"$automation"
fifos='[{"route": "/kyn/preview-asset?path=page.html"},
        {"route": "/kyn/attachment-image?path='"$out"'/ws/page.html.png"}]'
mkfifo "$out/ws/page.html.png"
calls='[["PreviewWorkspaceFile", "notes.txt", 0], ["PreviewArtifact", "page.html"],
        ["PreviewAttachment", "page.html.png"], ["ImportThemeSkinFromPaths", ["'"$out"'/ws/theme.kyn-theme"]]]'
run_case fifo "{\"notices\": [[\"settings\", \"not_regular\"], [\"workspace_settings\", \"not_regular\"],
  [\"automation\", \"invalid_json\"], [\"rules\", \"not_regular\"]], \"paths\": $(paths),
  \"fifos\": $fifos, \"calls\": $calls}"
[[ "$(cat "$automation")" == "$automation_text" ]] || fail "the unreadable automation store was changed"
copy=$(find "$state/.kyn" -name 'automation.json.unreadable-*' | head -1)
[[ -n "$copy" && "$(cat "$copy")" == "$automation_text" ]] || fail "no copy of the automation store was kept aside"
for f in "$config" "$home_settings" "$rules"; do [[ -p "$f" ]] || fail "$f was replaced"; done

# 3. Garbage and a document that is not an object.
reset
printf '{"gui_language": "zh", "models": [\x00\xff' >"$config"
echo '[1, 2, 3]' >"$home_settings"
echo '"not an object"' >"$automation"
run_case garbage "{\"notices\": [[\"settings\", \"invalid_json\"], [\"workspace_settings\", \"not_object\"],
  [\"automation\", \"not_object\"]], \"paths\": $(paths)}"

# 4. A settings document over the size limit (8 MiB).
reset
python3 -c 'import json,sys; sys.stdout.write(json.dumps({"gui_language": "zh", "pad": "x" * (9 << 20)}))' >"$config"
run_case large "{\"notices\": [[\"settings\", \"too_large\"]], \"paths\": $(paths)}"
grep -q '"pad"' "$config" || fail "the oversized settings document was changed"

# 5. An English page: the notice of the unreadable automation store is in English. (An
#    unreadable settings document opens the settings, the language among them, with
#    their defaults.)
reset
echo '{"gui_language": "en"}' >"$config"
echo '[1, 2, 3]' >"$automation"
run_case english "{\"notices\": [[\"automation\", \"not_object\"]], \"language\": \"en\", \"paths\": $(paths)}"

echo "stored files end to end: all checks passed; screenshots in $out"
