#!/usr/bin/env bash
# Builds the Debian package velasms from a configured build folder (cpack
# first builds what is out of date) and prints the package's path as the
# last line. With --lintian it then runs lintian on the package and fails on
# any tag that packaging/debian/lintian-overrides does not list.
#
#   packaging/build-deb.sh [--lintian] [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR defaults to build, OUT_DIR to BUILD_DIR/packages.
set -euo pipefail

lintian=false
if [[ ${1:-} == --lintian ]]; then
  lintian=true
  shift
fi
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$build/packages}")
[[ -f $build/CPackConfig.cmake ]] || {
  echo "build-deb.sh: $build is no configured build folder" >&2
  exit 2
}

rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
rm -rf "$out/_CPack_Packages"
deb=$(find "$out" -maxdepth 1 -name 'velasms_*.deb' -print -quit)
[[ -n $deb ]] || {
  echo "build-deb.sh: cpack made no velasms package" >&2
  exit 1
}

if $lintian; then
  command -v lintian >/dev/null || {
    echo "build-deb.sh: lintian is not installed" >&2
    exit 77
  }
  # Errors and warnings fail; info tags are advice. Overridden tags are
  # neither shown nor counted.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb"
fi
echo "$deb"
