# Sourced by the front-end build tests: a scratch folder removed on exit, and `fail`.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
