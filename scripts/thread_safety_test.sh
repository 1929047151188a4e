#!/usr/bin/env bash
# clang's lock analysis accepts thread_safety_fixture.cpp and refuses each fault planted in it:
# the state store's lock token stays a capability that a kept token cannot pass for.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check() {
  "${KYN_CLANG:-clang++-19}" -std=c++23 -fsyntax-only -Wno-everything -Wthread-safety -Werror=thread-safety \
    -I"$here/../src" -DFAULT="$1" "$here/thread_safety_fixture.cpp" 2>&1
}
check 0
for fault in 1 2 3; do
  if out=$(check "$fault"); then
    echo "fault $fault was accepted"
    exit 1
  fi
  if ! grep -q "requires holding state lock 'lk'" <<<"$out"; then
    echo "fault $fault was refused for another reason:"
    echo "$out"
    exit 1
  fi
done
