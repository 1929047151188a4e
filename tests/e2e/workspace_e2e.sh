#!/usr/bin/env bash
# End-to-end check of the workspace tools against kyn-core-fake's demo: the file tree,
# the git menu working on the workspace's own repository, and the search palette's hits.
# The screenshots are checked for content, and the commit is in the workspace's
# repository and on its remote.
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
# A one-page PDF: a red band and a line of text, drawn by the engine's PDF viewer.
python3 - "$out/ws/report.pdf" <<'PY'
import sys
page = b"1 0 0 rg 72 500 468 200 re f BT /F1 36 Tf 0 0 0 rg 72 420 Td (Quarterly report) Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(page) + page + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
out, offsets = b"%PDF-1.4\n", []
for i, o in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
# Stand-ins for an installed editor and the desktop's opener: each writes down how it was
# started, so the test sees what the app asked for and nothing opens on the test display.
mkdir -p "$out/bin"
for tool in code xdg-open; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$out/opened.log" >"$out/bin/$tool"
  chmod +x "$out/bin/$tool"
done

# The workspace is a repository of its own with a remote outside it; one file is changed
# and not committed.
git_ws() { git -C "$out/ws" "$@"; }
echo "node_modules/" >"$out/ws/.gitignore"
echo "第一行笔记" >"$out/ws/notes.txt"
git_repository "$out/ws"
git init -q --bare -b main "$out/remote.git"
git_ws remote add origin "$out/remote.git" && git_ws push -q -u origin main 2>/dev/null
echo "第二行：尚未提交的改动" >>"$out/ws/notes.txt"

pid=""

cd "$out/ws"
PATH="$out/bin:$PATH" KYN_WORKSPACE_ROOT=$out/ws KYN_GUI_TEST_SCRIPT=$out/workspace.js "$gui" --workspace "$out/ws" \
  >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
# The red band of the PDF on a screenshot, in pixels.
red() {
  convert "$1" -fuzz 6% -fill black +opaque '#ff0000' -fill white -opaque '#ff0000' -colorspace gray \
    -format '%[fx:round(mean*w*h)]' info:
}
for shot in tree preview pdf git search; do
  if [[ $shot == pdf ]]; then
    # The engine's viewer draws the document a moment after it loaded.
    wait_step "$out/gui.err" "screenshot pdf\b" 90
    wait_until 30 'capture "$out/workspace-pdf.png" && (($(red "$out/workspace-pdf.png") > 20000))' ||
      fail "the PDF is not drawn in the preview panel"
    touch "$KYN_GUI_TEST_ACK_DIR/pdf"
    continue
  fi
  screenshot "$out/gui.err" "$shot" "$out/workspace-$shot.png" 90
  # A change made outside the app while it runs.
  if [[ $shot == tree ]]; then echo "added while the app runs" >"$out/ws/added.txt"; fi
done
wait_step "$out/gui.err" "workspace ok" 30
for shot in tree preview pdf git search; do check_shot "$out/workspace-$shot.png"; done
# The editor got the file and the workspace folder; the opener got the log folder. They run
# detached, so their lines may come a moment after the page's last step.
opened() {  # line, what
  local line=$1
  wait_until 30 'grep -qxF -- "$line" "$out/opened.log" 2>/dev/null' ||
    fail "$2 was not opened: $(cat "$out/opened.log" 2>/dev/null)"
}
opened "code -g $out/ws/src/main.txt" "the file"
opened "code $out/ws" "the workspace"
opened "xdg-open $out/desktop/.kyn/logs/app" "the log folder"
git_ws log --format=%s -1 | grep -q "docs: update added.txt, notes.txt" || fail "the commit is not in the workspace's repository"
[[ $(git_ws rev-parse HEAD) == $(git -C "$out/remote.git" rev-parse main) ]] || fail "the push did not reach the remote"
[[ -z $(git_ws status --porcelain) ]] || fail "the workspace has changes left: $(git_ws status --porcelain)"
grep -o 'E2E: tree: .*' "$out/gui.err" | head -1
grep -o 'E2E: hits: .*' "$out/gui.err" | head -1
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "workspace end to end: all checks passed; screenshots in $out/workspace-*.png"
