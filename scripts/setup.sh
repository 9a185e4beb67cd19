#!/usr/bin/env bash
# Installs what the build needs (Debian 12), then configures and
# builds one preset: default (the release build), asan or tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

# What building needs, no more: the packages a Debian 12 machine needs to
# build the package (packaging/build-deb.sh). scripts/test.sh installs the
# tests' tools on top.
packages=(build-essential cmake pkg-config file dpkg-dev libgtest-dev
  libgmock-dev libcurl4-openssl-dev libpugixml-dev zlib1g-dev libicu-dev
  libbenchmark-dev libsystemd-dev scdoc)
scripts/install-packages.sh "${packages[@]}"

werror=OFF
[[ ${CI:-} == true ]] && werror=ON
cmake --preset "$preset" -DVELA_WERROR=$werror >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
