#!/usr/bin/env bash
# The Debian package of this build: packed by cpack, checked by lintian, its control data
# read, and installed by dpkg into a throwaway root, where the programs start and the
# desktop entry names the link scheme.
#   deb_e2e.sh <build folder> <output folder>
set -euo pipefail
build=$(realpath "$1")
out=$2
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps lintian desktop-file-validate; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "SKIP: $tool is not installed (scripts/setup installs it); Debian package test not run"; exit 77; }
done
rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")
fail() {
  echo "FAIL: $*"
  exit 1
}

# cpack is given less than CTest gives the whole test (both stretched by the same factor), so
# that a cpack stalled beside heavy builds ends here with what it last did, not silently.
limit=$(awk -v f="${KYN_TEST_TIME_SCALE:-1}" 'BEGIN { printf "%d", 420 * (f + 0 > 1 ? f : 1) }')
(cd "$build" && timeout "$limit" cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) ||
  fail "cpack failed or took over $limit s: $(tail -20 "$out/cpack.log")"
debs=("$out"/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "cpack made no single .deb: $(ls "$out")"
deb=${debs[0]}

# lintian: errors fail, the rest is kept for reading.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 ||
  fail "lintian reports errors: $(grep -E '^E:' "$out/lintian.log" || tail -20 "$out/lintian.log")"

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == kyn ]] || fail "package name $(field Package)"
[[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] || fail "architecture $(field Architecture)"
[[ -n "$(field Version)" && -n "$(field Maintainer)" && -n "$(field Description)" ]] || fail "control data incomplete"
[[ "$(field Recommends)" == *xdg-utils* ]] || fail "xdg-utils is not recommended: $(field Recommends)"
depends=$(field Depends)
[[ -n "$depends" ]] || fail "no dependencies were found"
# The package names alone, one a line (versions and alternatives' bars dropped).
depended=$(sed -e 's/ *([^)]*)//g' -e 's/ *[,|] */\n/g' <<<"$depends")

# Contents: under /usr only, no updater marker, the desktop entry and icons in /usr/share.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$listing" || true)
[[ -z "$outside" ]] || fail "files outside /usr: $outside"
! grep -q 'kyn-install' <<<"$listing" || fail "the package carries the archive's updater marker"
codec=$(grep -E '^\./usr/lib/([^/]+/)?kyn/kyn-recording-codec\.so$' <<<"$listing" || true)
[[ -n "$codec" ]] || fail "the package lacks the codec module in its private folder of /usr/lib"
for f in usr/bin/kyn-gui usr/bin/kyn-team usr/share/doc/kyn/copyright usr/share/doc/kyn/changelog.gz; do
  grep -qx "\./$f" <<<"$listing" || fail "the package lacks /$f"
done
entry=$(grep -E '^\./usr/share/applications/[^/]+\.desktop$' <<<"$listing" || true)
[[ $(wc -l <<<"$entry") -eq 1 && -n "$entry" ]] || fail "no single desktop entry in /usr/share/applications"
id=$(basename "$entry" .desktop)
for size in 16x16 48x48 256x256 scalable; do
  grep -q "^\./usr/share/icons/hicolor/$size/apps/$id\.\(png\|svg\)$" <<<"$listing" || fail "no $size icon"
done

# Installed by dpkg into a root of its own (its dependencies are the host's, not the root's).
root=$out/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --log="$out/dpkg.log" -i "$deb" >"$out/dpkg-install.log" 2>&1 ||
  fail "dpkg could not install the package: $(tail -20 "$out/dpkg-install.log")"
[[ "$(dpkg --root="$root" -s kyn | sed -n 's/^Status: //p')" == "install ok installed" ]] || fail "dpkg does not list kyn as installed"
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=kyn-gui %u' "$desktop" || fail "the entry's Exec does not take the link"
scheme=$(sed -n 's|^MimeType=.*x-scheme-handler/\([^;]*\);.*|\1|p' "$desktop")
[[ "$scheme" == kynagent* ]] || fail "the entry registers no link scheme"
# What desktop-file-utils' trigger does on a system, then the desktop's own question, with
# nothing but the package's folder to look in.
if command -v update-desktop-database xdg-mime >/dev/null 2>&1; then
  update-desktop-database "$root/usr/share/applications"
  answer=$(env -i PATH="$PATH" HOME="$out/empty" XDG_CONFIG_HOME="$out/empty" XDG_DATA_HOME="$out/empty" \
    XDG_CONFIG_DIRS="$out/empty" XDG_DATA_DIRS="$root/usr/share" xdg-mime query default "x-scheme-handler/$scheme")
  [[ "$answer" == "$id.desktop" ]] || fail "the desktop does not find $id.desktop for $scheme links (answer: $answer)"
fi

# Every library the programs need comes from a package the control data depends on.
needed=()  # "library path" of each library an ELF file names
for elf in "$root/usr/bin/kyn-gui" "$root/usr/bin/kyn-team" "$root/${codec#./}"; do
  resolved=$(ldd "$elf")
  if grep -q 'not found' <<<"$resolved"; then fail "$elf misses libraries: $(grep 'not found' <<<"$resolved")"; fi
  while read -r lib; do
    needed+=("$lib $(awk -v l="$lib" '$1 == l {print $3}' <<<"$resolved")")
  done < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
# dpkg knows a library by the path its package gave, with or without merged /usr: both asked at once.
paths=()
for n in "${needed[@]}"; do paths+=("${n#* }" "$(realpath "${n#* }")"); done
owners=$(dpkg -S "${paths[@]}" 2>/dev/null || true)
for n in "${needed[@]}"; do
  path=${n#* }
  owner=$(awk -v p="$path" -v r="$(realpath "$path")" '$NF == p || $NF == r {sub(/:.*/, "", $1); print $1; exit}' <<<"$owners")
  [[ -n "$owner" ]] || fail "no package owns $path (${n%% *})"
  grep -qxF "$owner" <<<"$depended" || fail "${n%% *} comes from $owner, which Depends lacks: $depends"
done
"$root/usr/bin/kyn-team" --help >"$out/kyn-team-help.txt" 2>&1 || fail "the installed kyn-team does not start"
echo "Debian package: all checks passed; lintian's notes in $out/lintian.log"
