#!/usr/bin/env bash
# The embedded front end puts what a window loads at start ahead of the rest, in the order
# it is loaded, and still embeds every file once.
#   frontend_order_test.sh <cmake> <src/shell folder>
set -euo pipefail
cmake=$1 shell=$2
. "$(dirname "$0")/frontend_test_lib.sh"

mkdir -p "$work/fe/node_modules"
touch -d '-1 minute' "$work/fe/package-lock.json"
touch "$work/fe/node_modules/.package-lock.json"
# Stands in for `npm run build`: a page, its entry script preloading two files and naming
# one that the build did not write, and files loaded later.
cat >"$work/npm" <<'EOF2'
#!/usr/bin/env bash
set -euo pipefail
d=$5
mkdir -p "$d/assets" "$d/wails"
cat >"$d/index.html" <<'HTML'
<script src="/wails/custom.js"></script>
<script type="module" crossorigin src="/assets/index-A.js"></script>
<link rel="stylesheet" crossorigin href="/assets/index-A.css">
HTML
echo 'const m=["assets/App-B.js","assets/App-B.css","assets/gone.js"];import("./App-B.js");' >"$d/assets/index-A.js"
for f in wails/custom.js assets/index-A.css assets/App-B.js assets/App-B.css assets/Another-C.js assets/aa-late.js assets/zz.js; do
  echo "$f" >"$d/$f"
done
EOF2
chmod +x "$work/npm"

"$cmake" -DNPM="$work/npm" -DFRONTEND="$work/fe" -DDIST="$work/dist" -DOUT_S="$work/assets.S" \
  -DOUT_CPP="$work/assets.cpp" -DFUNCTION=Assets -P "$shell/build_frontend.cmake" >"$work/build.log" 2>&1 ||
  fail "the build failed: $(cat "$work/build.log")"
got=$(sed -n 's|.*\.incbin ".*/dist/\(.*\)"|\1|p' "$work/assets.S" | tr '\n' ' ')
want="index.html wails/custom.js assets/index-A.js assets/App-B.js assets/App-B.css assets/index-A.css assets/Another-C.js assets/aa-late.js assets/zz.js "
[[ $got == "$want" ]] || fail "embedded in the order: $got; wanted: $want"
rows=$(grep -c '^      {"/' "$work/assets.cpp")
[[ $rows == 9 ]] || fail "the table holds $rows files, not 9"
echo "frontend order: the start's files first, every file once"
