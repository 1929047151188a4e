#!/usr/bin/env bash
# A front-end source saved while the front end builds is built again by the next build,
# instead of the embedded assets keeping what the build had read before the save.
#   frontend_build_test.sh <cmake> <ninja> <src/shell folder>
set -euo pipefail
cmake=$1 ninja=$2 shell=$3
. "$(dirname "$0")/frontend_test_lib.sh"

mkdir -p "$work/fe/node_modules" "$work/fe/src"
# Packages installed after the lock file last changed: the build goes straight to Vite.
touch -d '-1 minute' "$work/fe/package-lock.json"
touch "$work/fe/node_modules/.package-lock.json"
echo one >"$work/fe/src/app.ts"
# Stands in for `npm run build -- --outDir <dist> --emptyOutDir`: it reads the source,
# then, once, the user saves it before the build ends. Each step waits for the file
# clock to move on, so the save is dated after the read and the end after the save.
cat >"$work/npm" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
later_than() { until [[ ../probe -nt $1 ]]; do touch ../probe; done; }
mkdir -p "$5"
cp src/app.ts "$5/app.js"
if [[ ! -e ../saved ]]; then
  touch ../saved
  later_than "$5/app.js"
  echo two >src/app.ts
  later_than src/app.ts
fi
EOF
chmod +x "$work/npm"
cat >"$work/build.ninja" <<EOF
rule frontend
  command = "$cmake" -DNPM=$work/npm -DFRONTEND=$work/fe -DDIST=$work/out/dist -DOUT_S=\$out -DOUT_CPP=$work/out/assets.cpp -DFUNCTION=Assets -P $shell/build_frontend.cmake
  restat = 1
build out/assets.S out/assets.cpp: frontend fe/src/app.ts
EOF

cd "$work"
"$ninja" >ninja1.log 2>&1 || fail "the first build failed: $(cat ninja1.log)"
[[ -e saved ]] || fail "the stand-in npm did not run"
[[ $(cat out/dist/app.js) == one ]] || fail "the first build read $(cat out/dist/app.js)"
"$ninja" -n >plan.log 2>&1
grep -q "no work to do" plan.log && fail "the source saved during the build is taken as built"
"$ninja" >ninja2.log 2>&1 || fail "the second build failed: $(cat ninja2.log)"
[[ $(cat out/dist/app.js) == two ]] || fail "the second build embedded $(cat out/dist/app.js)"
echo "frontend build: a source saved during the build is built again"
