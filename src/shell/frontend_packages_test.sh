#!/usr/bin/env bash
# The front-end build installs the packages again when the lock file changed after the last
# install, so a pull that changes them does not build against stale node_modules.
#   frontend_packages_test.sh <cmake> <src/shell folder>
set -euo pipefail
cmake=$1 shell=$2
. "$(dirname "$0")/frontend_test_lib.sh"

# Stands in for npm: records its first argument; `ci` writes the install marker as npm does.
cat >"$work/npm" <<'EOF2'
#!/usr/bin/env bash
set -euo pipefail
echo "$1" >>../calls
case $1 in
  ci) mkdir -p node_modules && touch node_modules/.package-lock.json ;;
  run) mkdir -p "$5" && echo x >"$5/index.html" ;;
esac
EOF2
chmod +x "$work/npm"

older_than() {  # file reference: dates file before reference
  touch -d "$(date -d "@$(($(stat -c %Y "$2") - 60))")" "$1"
}

# case: what the folder holds before the build | whether npm ci must run
while IFS='|' read -r name state want; do
  rm -rf "$work/fe" "$work/calls" "$work/out"
  mkdir -p "$work/fe" "$work/out"
  echo '{}' >"$work/fe/package-lock.json"
  case $state in
    none) ;;
    current) mkdir -p "$work/fe/node_modules" && touch "$work/fe/node_modules/.package-lock.json" &&
      older_than "$work/fe/package-lock.json" "$work/fe/node_modules/.package-lock.json" ;;
    stale) mkdir -p "$work/fe/node_modules" && touch "$work/fe/node_modules/.package-lock.json" &&
      older_than "$work/fe/node_modules/.package-lock.json" "$work/fe/package-lock.json" ;;
  esac
  "$cmake" -DNPM="$work/npm" -DFRONTEND="$work/fe" -DDIST="$work/out/dist" -DOUT_S="$work/out/a.S" \
    -DOUT_CPP="$work/out/a.cpp" -DFUNCTION=Assets -P "$shell/build_frontend.cmake" >"$work/log" 2>&1 ||
    fail "$name: the build failed: $(cat "$work/log")"
  ran=no
  grep -qx ci "$work/calls" && ran=yes
  [[ $ran == "$want" ]] || fail "$name: npm ci ran: $ran, expected $want"
  grep -qx run "$work/calls" || fail "$name: the front end was not built"
done <<'CASES'
no packages installed|none|yes
packages installed after the lock file changed|current|no
lock file changed after the install|stale|yes
CASES
echo "frontend build: packages installed again exactly when the lock file changed"
