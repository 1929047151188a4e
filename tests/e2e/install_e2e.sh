#!/usr/bin/env bash
# End-to-end check of an installation as a desktop application. The build is installed
# into a folder of its own (as the release archive lays it out); the installed kyn-gui,
# started once under a window manager with a private data folder, registers its desktop
# entry and link scheme for the user; a sign-in return link opened with xdg-open then
# reaches the running kyn-gui, which brings its minimised window back.
#   install_e2e.sh <kyn-gui> <kyn-core-fake> <output folder> <build folder>
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  KYN_INSTALL_E2E_BUILD=$(realpath "${4:?build folder}")
  export KYN_INSTALL_E2E_BUILD
  for tool in openbox xdg-open xdg-mime update-desktop-database desktop-file-validate xdotool xwininfo; do
    command -v "$tool" >/dev/null 2>&1 ||
      { echo "SKIP: $tool is not installed (scripts/setup installs it); installation end-to-end test not run"; exit 77; }
  done
  set -- "$1" "$2" "$3"
fi
# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "installation end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)

pid=""
wm=""
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
# kyn-gui's log, wherever the build's channel keeps it.
logged() { grep -rqs --include=kyn-app.log -- "$1" "$out"; }

# The installation: programs side by side, the codec module, the entry and its icons.
prefix=$out/kyn
cmake --install "$KYN_INSTALL_E2E_BUILD" --prefix "$prefix" >"$out/install.log" 2>&1 ||
  fail "cmake --install failed (see $out/install.log)"
entries=("$prefix"/share/applications/*.desktop)
[[ ${#entries[@]} -eq 1 && -f "${entries[0]}" ]] || fail "the installation holds no single desktop entry"
entry=${entries[0]}
id=$(basename "$entry" .desktop)
desktop-file-validate "$entry" || fail "the installed desktop entry is not valid"
grep -qx 'Exec=kyn-gui %u' "$entry" || fail "the entry's Exec does not take the link: $(grep Exec= "$entry")"
grep -qx "Icon=$id" "$entry" || fail "the entry does not name its icon"
scheme=$(sed -n 's|^MimeType=.*x-scheme-handler/\([^;]*\);.*|\1|p' "$entry")
[[ -n "$scheme" ]] || fail "the entry names no link scheme"
[[ -n "$(find "$prefix/lib" -path '*/kyn/kyn-recording-codec.so')" ]] || fail "the installation lacks the codec module"
for f in .kyn-install bin/kyn-gui bin/kyn-team share/icons/hicolor/scalable/apps/"$id".svg share/doc/kyn/copyright; do
  [[ -f "$prefix/$f" ]] || fail "the installation lacks $f"
done
for size in 16 22 24 32 48 64 128 256 512; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" == "${size}x${size}" ]] || fail "$icon is not a ${size}x${size} picture"
done

# A window manager minimises and restores the window.
window_manager

# The page reports once it shows the workbench.
echo 'e2e.run("install", () => e2e.waitFor(() => document.querySelector(".sidebar-panel__pages button"), "the sidebar"));' \
  >"$out/install-steps.js"
page_script "$out/install.js" "$out/install-steps.js"
KYN_GUI_TEST_SCRIPT=$out/install.js "$prefix/bin/kyn-gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
wait_until 120 "logged '\"desktop_entry.registered\"'" || fail "kyn-gui did not register its desktop entry"
user_entry=$XDG_DATA_HOME/applications/$id.desktop
grep -qx "Exec=$prefix/bin/kyn-gui %u" "$user_entry" || fail "the user's entry does not start the installation: $(grep Exec= "$user_entry")"
[[ "$(xdg-mime query default "x-scheme-handler/$scheme")" == "$id.desktop" ]] || fail "the desktop does not name $id.desktop for $scheme links"
grep -q "^x-scheme-handler/$scheme=$id.desktop;" "$XDG_DATA_HOME/applications/mimeinfo.cache" ||
  fail "update-desktop-database did not index the entry"
[[ -f "$XDG_DATA_HOME/icons/hicolor/48x48/apps/$id.png" ]] || fail "the icon was not put in the user's icon theme"

# The main window, shown and managed by the window manager, minimised; the link brings it back.
wait_step "$out/gui.err" "install ok" 180
window=$(xdotool search --onlyvisible --name '^KYN Agent' 2>/dev/null | head -1 || true)
[[ -n "$window" ]] || fail "the main window is not shown"
map_state() { xwininfo -id "$window" 2>/dev/null | sed -n 's/.*Map State: //p'; }
wait_until 10 'xprop -id "$window" WM_STATE 2>/dev/null | grep -q Normal' || fail "the window manager does not manage the window"
xdotool windowminimize --sync "$window"
wait_until 10 '[[ "$(map_state)" == IsUnMapped ]]' || fail "the window did not minimise ($(map_state))"
xdg-open "$scheme://login-done" >"$out/xdg-open.log" 2>&1 || fail "xdg-open failed: $(cat "$out/xdg-open.log")"
wait_until 60 "logged '\"app.link_received\".*\"kind\":\"account_return\"'" || fail "kyn-gui did not receive the link"
wait_until 30 '[[ "$(map_state)" == IsViewable ]]' || fail "the return link did not bring the window back ($(map_state))"
# The page paints again a moment after the window is back.
painted() {
  capture "$out/returned.png"
  ! looks_blank "$out/returned.png"
}
wait_until 30 painted || fail "$out/returned.png looks blank"
[[ $(pgrep -c -f "^$prefix/bin/kyn-gui" || true) -eq 1 ]] || fail "the link started a second kyn-gui that stayed"
echo "installation end to end: all checks passed; screenshot in $out"
