#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the product code, one
# file per job on every core, and fails on any finding. Tests and test
# support (*_test.cpp, fake_*, tests/, testing/, bench/, fuzz/), the
# fetched third-party sources (_deps/ of the build) and the files that the
# build generates are left out.
# It needs only a configured build (compile_commands.json), which it makes
# when missing, and installs clang-tidy when missing.
#
#   scripts/tidy.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

if ! command -v clang-tidy >/dev/null; then
  echo "Installing: clang-tidy"
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-tidy
fi
if [[ ! -f $build/compile_commands.json ]]; then
  cmake --preset default -B "$build" >/dev/null
fi

# The product's translation units, from the compilation database.
mapfile -t files < <(
  grep -o '"file": *"[^"]*"' "$build/compile_commands.json" |
    sed 's/^"file": *"//; s/"$//' |
    grep "^$root/" |
    grep -vE '_test\.cpp$|/fake_[^/]*$|/test_support\.cpp$|/loopback_server\.cpp$' |
    grep -vE "^$root/(tests|testing|bench|fuzz)/" |
    grep -v '/_deps/' |
    grep -v "^$(realpath "$build")/" |
    sort -u
)
if ((${#files[@]} == 0)); then
  echo "tidy: no product files in $build/compile_commands.json" >&2
  exit 1
fi

# Each file's report is printed whole, and only when it has findings.
check() {
  local out
  if ! out=$(clang-tidy -p "$1" --quiet --warnings-as-errors='*' "$2" 2>&1); then
    printf '%s\n' "$out" | grep -v ' warnings\? generated\.$' >&2
    return 1
  fi
}
export -f check

echo "clang-tidy: ${#files[@]} files on $(nproc) cores"
if ! printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" bash -c 'check "$0" "$1"' "$build"; then
  echo "clang-tidy: findings above (checks in .clang-tidy)" >&2
  exit 1
fi
echo "clang-tidy: clean"
