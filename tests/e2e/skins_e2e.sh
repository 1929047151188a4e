#!/usr/bin/env bash
# End-to-end check of the skin gallery in kyn-gui: the built-in skins are listed on the
# settings page, picking one recolours the window and puts its wallpaper (served by the
# theme asset route) on the canvas. Screenshots before and after must differ.
#   skins_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "skin gallery end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/skins.js" "$here/skins.js"

pid=""

KYN_GUI_TEST_SCRIPT="$out/skins.js" "$gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" before "$out/skins-before.png" 90
screenshot "$out/gui.err" after "$out/skins-after.png" 30
wait_step "$out/gui.err" "skins ok" 30
for shot in "$out/skins-before.png" "$out/skins-after.png"; do
  check_shot "$shot"
done
diff=$(differing_pixels "$out/skins-before.png" "$out/skins-after.png")
((diff > 100000)) || fail "the skin did not change the window ($diff pixels differ)"
# The built-in skins were copied into the store at start-up.
ls "$out"/*/.kyn/themes/kyn.noir/1.1.0/assets/wallpaper-light.png >/dev/null 2>&1 || fail "the built-in skins were not copied"
kill -TERM "$pid"
wait "$pid" || true
pid=""
echo "skin gallery end to end: all checks passed; screenshots in $out"
