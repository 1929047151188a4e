#!/usr/bin/env bash
# kyn-gui's data folder on a small disk (a 2 MB tmpfs) that fills while it runs, then turns
# read-only: an automation save is refused in the page's words, naming the file, and the
# list keeps what the file holds; a settings save changes neither document; after a restart
# the page says at once that the folder takes no write, and the files are as they were.
# Each run also refuses a workspace path over 4096 bytes and lists a folder of 4100 files
# up to the limit with a line saying so. Chinese on the full disk, English on the read-only one.
#   storage_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "storage end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)

data=$KYN_DESKTOP_DATA_DIR
mkdir -p "$data"
# Root ignores permission bits: a small tmpfs stands in for a full disk, remounted read-only
# for a read-only home.
if ! mount -t tmpfs -o size=2m tmpfs "$data" 2>/dev/null; then
  echo "SKIP: mounting a small disk is not allowed here; storage end-to-end test not run"
  exit 77
fi

pid=""
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
trap 'e2e_on_exit $? "$LINENO" "$BASH_COMMAND"; umount "$data" 2>/dev/null || true' EXIT
window_manager

automation=$data/.kyn/automation.json
config=$data/.kyn.json
kept="保留的自动化"
lost="没有保存的自动化"
mkdir -p "$out/ws/many"
python3 -c 'import sys; [open(f"{sys.argv[1]}/entry-{i:05d}.txt", "w").close() for i in range(4100)]' "$out/ws/many"
git_repository "$out/ws"

run() {  # phase, language, reason words
  local phase=$1
  echo "const STORAGE = $(python3 -c 'import json,sys; print(json.dumps(dict(zip(["phase","language","reason","folder","automation","workspace","kept","lost"], sys.argv[1:]))))' \
    "$phase" "$2" "$3" "$data/.kyn" "$automation" "$out/ws" "$kept" "$lost");" >"$out/$phase.case.js"
  page_script "$out/$phase.js" "$out/$phase.case.js" "$here/storage.js"
  KYN_WORKSPACE_ROOT=$out/ws KYN_GUI_TEST_SCRIPT=$out/$phase.js "$gui" --workspace "$out/ws" \
    >"$out/gui-$phase.out" 2>"$out/gui-$phase.err" &
  pid=$!
}
stop() {  # phase
  kill -TERM "$pid"
  wait "$pid" || fail "$1: kyn-gui exited badly after SIGTERM"
  pid=""
}
# Fills the disk to the last byte.
fill_disk() {
  dd if=/dev/zero of="$data/filler" bs=4k 2>/dev/null || true
  local spare
  spare=$(df --output=avail -B1 "$data" | tail -1 | tr -d ' ')
  ((spare == 0)) || fail "the disk still has $spare bytes free"
}

# 1. A save while the disk has room, then the disk fills: the next save is refused.
run fill zh "磁盘空间已满"
wait_step "$out/gui-fill.err" "screenshot saved\b" 120
grep -q "$kept" "$automation" || fail "the first automation is not in $automation"
fill_disk
screenshot "$out/gui-fill.err" saved "$out/saved.png" 30
check_shot "$out/saved.png"
screenshot "$out/gui-fill.err" full-refused "$out/full-refused.png" 60 "$out/saved.png"
check_shot "$out/full-refused.png"
wait_step "$out/gui-fill.err" "storage ok" 60
stop fill
stored_automation=$(cat "$automation")
stored_config=$(cat "$config" 2>/dev/null || true)
grep -q "$lost" "$automation" && fail "the refused automation is in $automation"
grep -q "not saved" "$config" 2>/dev/null && fail "the refused settings save reached $config"

# 2. A restart on the full disk: the notice, the same list, the long path, the big folder.
run full zh "磁盘空间已满"
screenshot "$out/gui-full.err" full-notice "$out/full-notice.png" 120
check_shot "$out/full-notice.png"
screenshot "$out/gui-full.err" full-limited "$out/full-limited.png" 90 "$out/full-notice.png"
check_shot "$out/full-limited.png"
wait_step "$out/gui-full.err" "storage ok" 60
stop full
[[ "$(cat "$automation")" == "$stored_automation" ]] || fail "$automation changed on the full disk"

# 3. Room again, the page in English, then the disk turns read-only.
rm -f "$data/filler"
python3 - "$config" <<'PY'
import json, os, sys
path = sys.argv[1]
doc = json.load(open(path)) if os.path.exists(path) else {}
doc["gui_language"] = "en"
json.dump(doc, open(path, "w"))
PY
stored_config=$(cat "$config")
mount -o remount,ro "$data" || fail "the disk could not be made read-only"
run readonly en "its disk or folder is read-only"
screenshot "$out/gui-readonly.err" readonly-notice "$out/readonly-notice.png" 120
check_shot "$out/readonly-notice.png"
screenshot "$out/gui-readonly.err" readonly-refused "$out/readonly-refused.png" 60 "$out/readonly-notice.png"
check_shot "$out/readonly-refused.png"
screenshot "$out/gui-readonly.err" readonly-limited "$out/readonly-limited.png" 90 "$out/readonly-refused.png"
check_shot "$out/readonly-limited.png"
wait_step "$out/gui-readonly.err" "storage ok" 60
stop readonly
[[ "$(cat "$automation")" == "$stored_automation" ]] || fail "$automation changed on the read-only disk"
[[ "$(cat "$config")" == "$stored_config" ]] || fail "$config changed on the read-only disk"

echo "storage end to end: all checks passed; screenshots in $out"
