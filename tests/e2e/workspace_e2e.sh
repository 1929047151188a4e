#!/usr/bin/env bash
# End-to-end check of the workspace tools against kyn-core-fake's demo: the file tree,
# the git menu working on the demo's repository, and the search palette's hits. The
# screenshots are checked for content and the commit is in the demo repository.
#   workspace_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "workspace end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/workspace.js" "$here/workspace.js"
mkdir -p "$out/ws/src" "$out/ws/node_modules/pkg"
echo "listed by the workspace test" >"$out/ws/hello-files.txt"
echo "a needle in the source" >"$out/ws/src/main.txt"
echo "found by its name" >"$out/ws/needle-notes.md"
echo "needle in a tool folder" >"$out/ws/node_modules/pkg/needle.js"

pid=""
check_shot() {  # file
  local colours
  colours=$(identify -format '%k' "$1")
  ((colours > 200)) || fail "$1 looks blank ($colours colours)"
}

cd "$out/ws"
KYN_WORKSPACE_ROOT=$out/ws KYN_GUI_TEST_SCRIPT=$out/workspace.js "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
for shot in tree preview git search; do
  screenshot "$out/gui.err" "$shot" "$out/workspace-$shot.png" 90
  # A change made outside the app, in the repository the demo created at start-up.
  if [[ $shot == tree ]]; then echo "added while the app runs" >"$out/ws/demo-repo/added.txt"; fi
done
wait_step "$out/gui.err" "workspace ok" 30
for shot in tree preview git search; do check_shot "$out/workspace-$shot.png"; done
git -C "$out/ws/demo-repo" log --format=%s -1 | grep -q "docs: update added.txt, notes.txt" || fail "the commit is not in the demo repository"
git -C "$out/ws/demo-repo" status --porcelain -b | head -1 | grep -qv "ahead" || fail "the push did not reach the demo remote"
grep -o 'E2E: tree: .*' "$out/gui.err" | head -1
grep -o 'E2E: hits: .*' "$out/gui.err" | head -1
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "workspace end to end: all checks passed; screenshots in $out/workspace-*.png"
