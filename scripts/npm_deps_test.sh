#!/usr/bin/env bash
# scripts/npm-deps against a recording npm: it installs when node_modules was not installed from
# the folder's present lock and package.json, and only then.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/app"
# Like npm ci, it empties node_modules; NPM_FAIL makes it fail half way.
cat > "$work/bin/npm" <<'NPM'
#!/usr/bin/env bash
echo "$1" >> "$NPM_LOG"
rm -rf node_modules; mkdir node_modules
[[ -z ${NPM_FAIL:-} ]] || exit 1
touch node_modules/installed
NPM
chmod +x "$work/bin/npm"
export PATH="$work/bin:$PATH" NPM_LOG="$work/log"
app=$work/app
echo '{"name":"a"}' > "$app/package.json"
echo '{"lockfileVersion":3}' > "$app/package-lock.json"

failures=0
# step: what changes before the run | npm's command expected, or "-" for none
check() {
  local what=$1 want=$2 got status=0
  : > "$NPM_LOG"
  "$here/npm-deps" "$app" >/dev/null 2>&1 || status=$?
  got=$(tr '\n' ' ' < "$NPM_LOG" | sed 's/ $//')
  [[ -n $got ]] || got=-
  if [[ $got != "$want" ]]; then
    echo "FAIL: $what: npm ran '$got', expected '$want'"; failures=$((failures + 1))
  fi
  if [[ ${NPM_FAIL:-} && $status -eq 0 ]]; then
    echo "FAIL: $what: npm failed and npm-deps reported success"; failures=$((failures + 1))
  fi
}

check "first install" ci
check "nothing changed" -
echo '{"lockfileVersion":3,"packages":{}}' > "$app/package-lock.json"
check "lock changed" ci
check "nothing changed after it" -
echo '{"name":"a","version":"1.0.0"}' > "$app/package.json"
check "package.json changed" ci
rm -rf "$app/node_modules"
check "node_modules removed" ci
echo '{"lockfileVersion":3,"packages":{"":{}}}' > "$app/package-lock.json"
NPM_FAIL=1 check "a failed install" ci
check "the run after a failed install" ci
check "nothing changed after that" -
rm "$app/package-lock.json"
check "no lock" install
check "no lock, nothing changed" -

((failures == 0)) && echo "npm-deps: all cases pass"
exit $((failures > 0))
