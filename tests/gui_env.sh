# Sourced by the desktop test scripts. gui_env_enter re-runs the calling script under
# a virtual display (and a D-Bus session), then gives it a private home for kyn-gui
# with kyn-core-fake in demo mode; everything the run keeps lives under $out.
#   gui_env_enter "<what is tested>" "$0" "$@"      (arguments: <kyn-gui> <kyn-core-fake> <output folder>)
# Inside the display it sets gui, core and out and returns.

# shellcheck source=processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

gui_env_enter() {
  local what=$1 script=$2
  shift 2
  if [[ "${1:-}" != "--inner" ]]; then
    if ! command -v Xvfb >/dev/null 2>&1; then
      echo "SKIP: Xvfb is not installed (scripts/setup installs xvfb); $what not run"
      exit 77
    fi
    local g c o
    g=$(realpath "$1")
    c=$(realpath "$2")
    o=$3
    rm -rf "$o"
    mkdir -p "$o"
    o=$(realpath "$o")
    exec "$(dirname "${BASH_SOURCE[0]}")/../src/shell/run_under_xvfb.sh" --screen "${KYN_E2E_SCREEN:-1440x960x24}" \
      bash "$script" --inner "$g" "$c" "$o"
  fi
  gui=$2
  core=$3
  out=$4
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config XDG_CACHE_HOME=$out/cache XDG_DATA_HOME=$out/data
  export XDG_STATE_HOME=$out/state KYN_DESKTOP_DATA_DIR=$out/desktop KYN_GUI_INSTANCE_DIR=$KYN_XVFB_DIR/instance
  export KYN_CORE_PATH=$core KYN_GUI_APP_SERVER_ARGS=--demo
  # The output folder lies in the build folder, often inside the checkout's repository: git,
  # run by the demo kyn-core, would take a workspace there for part of that repository
  # (not the new user's plain folder the tests mean) and read its whole status each time.
  export GIT_CEILING_DIRECTORIES=$out
  unset KYN_CONFIG_PATH KYN_CORE_MANIFEST KYN_CORE_BIN_DIR KYN_GUI_CORE_PATH KYN_GUI_APP_SERVER_PATH KYN_CORE_STORE_DIR
  mkdir -p "$HOME" "$out/ws"
  # The scripts' Python needs only its standard library: the system's, which scripts/setup
  # installs, starts in a tenth of the CPU a version manager's shim first on PATH takes, and
  # some polls call it many times. The script's own commands only; kyn-gui's PATH is the user's.
  [[ -x /usr/bin/python3 ]] && hash -p /usr/bin/python3 python3
  return 0
}
