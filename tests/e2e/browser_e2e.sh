#!/usr/bin/env bash
# End-to-end check of the browser panel: kyn-gui opens a native browser tab from the
# preview panel and loads a local page typed into the address bar (its engine processes start
# with that first tab, none while the window was idle); the screenshot must
# show the page's colour exactly over the rectangle the panel reported, and none of it while
# the search palette or the skin repository dialog is open over it. Clicked, the page tries
# to move itself to a file outside the workspace: refused, it stays shown and the panel says why.
#   browser_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "browser end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
page="$out/magenta page.html"
# A file outside the workspace that the page, once clicked, tries to show in its stead:
# the user opened the page, not this file, so the tab refuses it.
secret="$out/secret.txt"
echo "E2E SECRET" >"$secret"
secret_url=$(python3 -c 'import json,sys,urllib.parse; print(json.dumps("file://" + urllib.parse.quote(sys.argv[1])))' "$secret")
cat >"$page" <<HTML
<!doctype html><title>E2E magenta</title>
<style>html,body{margin:0;height:100%;background:#ff00ff}</style>
<script>addEventListener("click", () => { location.href = $secret_url; });</script>
HTML
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
echo "window.KYN_E2E_PAGE = $(python3 -c 'import json,sys,urllib.parse; print(json.dumps("file://" + urllib.parse.quote(sys.argv[1])))' "$page");" >"$out/page.js"
page_script "$out/browser.js" "$out/page.js" "$here/browser.js"
# The workspace is a folder inside the repository that holds the build (and the secret):
# the repository around it is not the workspace.
mkdir -p "$out/ws"

pid=""

KYN_GUI_TEST_SCRIPT="$out/browser.js" "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
# WebKit's processes of kyn-gui by name, e.g. "2 web, 1 network".
engine_processes() {
  local names
  names=$(ps -o comm= --ppid "$pid" || true)
  echo "$(grep -c '^WebKitWebProces' <<<"$names") web, $(grep -c '^WebKitNetworkPr' <<<"$names") network"
}
# Idle, with the browser host registered with kyn-core: only the app page's own engine runs.
wait_step "$out/gui.err" "screenshot idle\b" 120
app_log=${KYN_DESKTOP_DATA_DIR:-$out/desktop}/.kyn/logs/app/kyn-app.log
wait_until 60 "grep -q 'bridge.browser_host.registered' '$app_log' 2>/dev/null" ||
  fail "the browser host was never registered with kyn-core"
idle=$(engine_processes)
[[ $idle == "1 web, 1 network" ]] || fail "an idle window runs the browser's engine: $idle"
touch "$KYN_GUI_TEST_ACK_DIR/idle"
wait_step "$out/gui.err" "rect " 120
# The first tab brought the browser's own web and network process.
wait_until 30 '[[ $(engine_processes) == "2 web, 2 network" ]]' ||
  fail "the browser's first tab runs no engine of its own: $(engine_processes)"
read -r left top width height < <(grep -o 'E2E: rect .*' "$out/gui.err" | head -1 | awk '{print $3, $4, $5, $6}')
read -r wx wy < <(main_window_origin)
near() { (($1 - $2 <= 2 && $2 - $1 <= 2)); }
# Where the page's colour is drawn on a screenshot: bw bh bx by.
drawn_box() {  # png
  local box
  box=$(convert "$1" -fuzz 4% -fill '#00ff00' -opaque '#ff00ff' -fill black +opaque '#00ff00' -trim \
    -format '%w %h %X %Y' info:)
  read -r bw bh bx by <<<"${box//+/}"
}
drawn_over_rect() {  # png
  drawn_box "$1"
  near "$bw" "$width" && near "$bh" "$height" && near "$bx" $((wx + left)) && near "$by" $((wy + top))
}
# Pictured once the native view follows the panel's last report of its rectangle.
shot_over_rect() {  # name, png
  wait_step "$out/gui.err" "screenshot $1\b" 30
  wait_until 15 "capture '$2' && drawn_over_rect '$2'" ||
    fail "the page is drawn ${bw}x${bh}+${bx}+${by} in $1, the panel reserved ${width}x${height}+$((wx + left))+$((wy + top))"
  touch "$KYN_GUI_TEST_ACK_DIR/$1"
}
shot_over_rect browser "$out/browser.png"
# A click on the page: it tries to move to the secret file, is refused and stays.
xdotool mousemove $((wx + left + width / 2)) $((wy + top + height / 2)) click 1
# The panel's error line says why; the page is drawn over the viewport below it.
wait_step "$out/gui.err" "refused-rect " 60
read -r left top width height < <(grep -o 'E2E: refused-rect .*' "$out/gui.err" | head -1 | awk '{print $3, $4, $5, $6}')
shot_over_rect refused "$out/browser-refused.png"
# The page's colour on a screenshot, in pixels.
magenta() {
  convert "$1" -fuzz 4% -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' -colorspace gray \
    -format '%[fx:round(mean*w*h)]' info:
}
# An open overlay hides the native view: none of the page shows while it is open, and the
# page comes back once it closes. The view follows the page's next report of its rectangle.
until_shot() {  # name, test of the magenta pixel count, what fails
  wait_step "$out/gui.err" "screenshot $1\b" 30
  local png="$out/browser-$1.png"
  wait_until 15 "capture '$png' && ((\$(magenta '$png') $2))" ||
    fail "$3 ($1: $(magenta "$png") magenta pixels)"
  touch "$KYN_GUI_TEST_ACK_DIR/$1"
}
until_shot palette "== 0" "the browser's page shows through the search palette"
until_shot palette-closed "> 10000" "the browser's page is not shown again after the palette"
until_shot appearance "> 10000" "the browser's page is not shown on the settings page"
until_shot skin-dialog "== 0" "the browser's page shows through the skin repository dialog"
screenshot "$out/gui.err" settings "$out/browser-settings.png" 30 "$out/browser-skin-dialog.png"
wait_step "$out/gui.err" "browser ok" 30
grep -q 'E2E: chrome control: 浏览器组件尚未安装完整，需要安装或更新' "$out/gui.err" ||
  fail "the Chrome control block does not report the missing components"

# The page's colour, and where it sits on the screen: before the click, and after it,
# when the refused file must not have taken its place (both pictured once it matched).
for shot in "$out/browser.png" "$out/browser-refused.png"; do
  drawn_box "$shot"
  echo "reported ${width}x${height}+$((wx + left))+$((wy + top)); drawn ${bw}x${bh}+${bx}+${by} in $(basename "$shot")"
done
grep -q 'E2E: refused: 本地文件不在工作区预览目录内，不能打开' "$out/gui.err" || fail "the page's move to the secret file was not refused"
check_shot "$out/browser.png"
grep -o 'E2E: tab: .*' "$out/gui.err" | head -1
# kyn-core asked the host for its state when it registered, and for tabs since: requests
# answered by the host, which change nothing the state shows, so none loaded it again.
grep -q '"action":"get_state"' "$app_log" || fail "the demo kyn-core never asked the browser host for its state"
! grep -q '"load_source":"event.runtime.state.browser.host.command"' "$app_log" ||
  fail "a browser host command loaded the whole state"
kill -TERM "$pid"
wait "$pid" || fail "kyn-gui exited with an error after SIGTERM"
pid=""
echo "browser end to end: all checks passed; screenshot in $out/browser.png"
