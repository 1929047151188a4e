#!/usr/bin/env bash
# End-to-end check of a turn's rollback against kyn-core-fake's demo: the workspace is a
# repository of its own whose notes.txt a stored turn changed (its record holds the file as
# it was); the turn is rolled back from the control on its request, pointed at and clicked
# with the real pointer, confirmed in place; the transcript loses the turn and the demo
# kyn-core restores the file from the turn's record. Screenshots checked.
#   rollback_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "rollback end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/rollback.js" "$here/rollback.js"

pid=""
wm=""
window_manager

# The user's project with the turn's change left uncommitted, and the demo's store holding
# the conversation of that turn.
ws=$out/ws
notes=$ws/notes.txt
printf '第一行笔记\n' >"$notes"
git_repository "$ws"
printf '第二行：尚未提交的改动\n' >>"$notes"
store=$KYN_DESKTOP_DATA_DIR/.kyn/core
mkdir -p -m 700 "$store"
before=$(printf '第一行笔记\n' | base64 -w0)
at=2026-12-13T09:00:00Z
cat >"$store/fake-demo.json" <<EOF
{"current": "s-rollback", "next_id": 10, "workspaces": ["$ws"], "sessions": [{
  "id": "s-rollback", "workspace": "$ws", "title": "记笔记", "created_at": "$at", "updated_at": "$at",
  "messages": [
    {"role": "assistant", "content": "这是演示模式：kyn-core-fake 会把你的话逐词回显。", "time": "$at"},
    {"role": "user", "content": "在 notes.txt 里记下第二行", "time": "$at"},
    {"role": "assistant", "content": "已在 notes.txt 加上第二行。", "time": "$at",
     "changeSet": {"id": "change-1", "workspacePath": "$ws", "createdAt": "$at", "summary": "修改 1 个文件",
       "additions": 1, "deletions": 0, "files": [{"path": "notes.txt", "status": "modified", "additions": 1,
       "deletions": 0, "diff": "@@ -1 +1,2 @@\\n 第一行笔记\\n+第二行：尚未提交的改动\\n"}]},
     "rollback": {"workspacePath": "$ws", "createdAt": "$at", "unsupported": false,
       "files": [{"path": "$notes", "existedBefore": true, "contentBase64": "$before"}]}}]}]}
EOF
chmod 600 "$store/fake-demo.json"

KYN_GUI_TEST_SCRIPT=$out/rollback.js "$gui" --workspace "$ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
wait_step "$out/gui.err" "rollback at" 90
read -r wx wy < <(main_window_origin)
# Keeps the pointer on where the page last said the element is, until the page finds it
# under the pointer. The page tells where only once it has heard that its screenshot before
# was taken: until then there is nothing to read.
point_at() {  # name
  local deadline=$((SECONDS + $(e2e_limit 30))) x y
  until grep -q -- "E2E: $1 pointed" "$out/gui.err"; do
    ((SECONDS < deadline)) || fail "the pointer never reached the $1"
    grep -q -- "E2E: .* failed:" "$out/gui.err" && fail "$(grep -o 'E2E: .* failed:.*' "$out/gui.err" | head -1)"
    if read -r x y < <(grep -o "E2E: $1 at [0-9]* [0-9]*" "$out/gui.err" | tail -1 | awk '{print $4, $5}' || true); then
      xdotool mousemove $((wx + x)) $((wy + y))
    fi
    nap 0.1
  done
}
# Over the message first, then onto its control, as a hand moves.
read -r bx by < <(grep -o 'E2E: rollback at [0-9]* [0-9]*' "$out/gui.err" | tail -1 | awk '{print $4, $5}')
xdotool mousemove $((wx + bx - 200)) $((wy + by - 20))
point_at rollback
screenshot "$out/gui.err" "control" "$out/rollback-control.png" 30
xdotool click 1
screenshot "$out/gui.err" "confirm" "$out/rollback-confirm.png" 30
point_at confirm
xdotool click 1
screenshot "$out/gui.err" "rolled-back" "$out/rollback-after.png" 30 "$out/rollback-confirm.png"
wait_step "$out/gui.err" "rollback ok" 30

[[ $(cat "$notes") == "第一行笔记" ]] || fail "notes.txt was not restored: $(cat "$notes")"
for shot in control confirm after; do check_shot "$out/rollback-$shot.png"; done
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited badly after SIGTERM"
pid=""
echo "rollback end to end: all checks passed; screenshots in $out/rollback-*.png"
