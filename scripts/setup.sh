#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12), then configures and
# builds one preset: default (the release build), asan or tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev
  libcurl4-openssl-dev libpugixml-dev zlib1g-dev libicu-dev libsoap-lite-perl
  libhttp-daemon-perl iproute2 util-linux curl ca-certificates
  clang-tidy clang-format systemd dpkg-dev lintian
  libbenchmark-dev nginx-light gnuplot-nox valgrind openssl haproxy
  clang libclang-rt-14-dev)
scripts/install-packages.sh "${packages[@]}"

werror=OFF
[[ ${CI:-} == true ]] && werror=ON
cmake --preset "$preset" -DVELA_WERROR=$werror >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
