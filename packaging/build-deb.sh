#!/usr/bin/env bash
# Builds the Debian package velasms from a configured build folder (cpack
# first builds what is out of date) and prints the package's path as the
# last line. Packages already in the output folder stay (an earlier version
# beside the new one). With --version the build is first configured again
# with that version (-DVELA_VERSION), which then stays its version; without
# it, the build's version is the project's (CMakeLists.txt). With --lintian
# it then runs lintian on the package and fails on any tag that
# packaging/debian/lintian-overrides does not list.
#
#   packaging/build-deb.sh [--lintian] [--version X.Y.Z] [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR defaults to build, OUT_DIR to BUILD_DIR/packages.
set -euo pipefail

usage() {
  echo "usage: packaging/build-deb.sh [--lintian] [--version X.Y.Z] [BUILD_DIR [OUT_DIR]]" >&2
  exit 2
}
lintian=false
version=
folders=()
while (($#)); do
  case $1 in
    --lintian) lintian=true ;;
    --version)
      (($# >= 2)) || usage
      version=$2
      shift
      ;;
    --version=*) version=${1#--version=} ;;
    -*) usage ;;
    *) folders+=("$1") ;;
  esac
  shift
done
((${#folders[@]} <= 2)) || usage
if [[ -n $version && ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "build-deb.sh: --version takes X.Y.Z, not $version" >&2
  exit 2
fi
build=$(realpath "${folders[0]:-build}")
out=$(realpath -m "${folders[1]:-$build/packages}")
[[ -f $build/CPackConfig.cmake ]] || {
  echo "build-deb.sh: $build is no configured build folder" >&2
  exit 2
}
if [[ -n $version ]]; then
  cmake -S "$(dirname "$0")/.." -B "$build" -DVELA_VERSION="$version" >/dev/null
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$out/velasms_${version}_$(dpkg --print-architecture).deb

mkdir -p "$out"
rm -rf "$out/_CPack_Packages" "$deb"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
rm -rf "$out/_CPack_Packages"
[[ -f $deb ]] || {
  echo "build-deb.sh: cpack made no $deb" >&2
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
