#!/usr/bin/env bash
# Builds and runs every test: the release build with the style and
# clang-tidy checks, the whole suite again under AddressSanitizer with UBSan
# and under ThreadSanitizer, then the fuzz targets and a smoke run of the
# benchmarks. End-to-end tests need root (network and mount namespaces);
# without it they are skipped. Every step has a time bound.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Tests talk to servers on loopback only; a proxy must not take that traffic.
ctest=(env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY
  -u HTTPS_PROXY -u ALL_PROXY ctest -j "$jobs" --preset)
step() {
  echo "=== $1 ==="
  shift
  local started=$SECONDS
  "$@"
  echo "--- $((SECONDS - started)) s"
}

# Test-only packages: Debian's prometheus (server and promtool), which the
# metrics test starts in its own network namespace. The package would start
# and enable a server of its own and recommends an exporter: it is installed
# without recommends and without starting services, and its unit is
# disabled again.
test_packages() {
  set -euo pipefail
  local missing=() p sudo=
  for p in prometheus; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  local policy=/usr/sbin/policy-rc.d placed=
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee $policy >/dev/null
    $sudo chmod 755 $policy
    placed=1
  fi
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq --no-install-recommends "${missing[@]}"
  [[ -z $placed ]] || $sudo rm -f $policy
  if [[ -d /run/systemd/system ]]; then
    $sudo systemctl disable --now prometheus.service
  else
    $sudo deb-systemd-helper disable prometheus.service
  fi
}

step "build (release)" timeout 1500 scripts/setup.sh default
export -f test_packages
step "test packages" timeout 600 bash -c test_packages
step "format" timeout 120 scripts/format.sh --check
step "clang-tidy" timeout 420 scripts/tidy.sh build
step "tests (release)" timeout 900 "${ctest[@]}" default
# The real-systemd suite boots a container per run; once, on the release
# build, is enough.
for preset in asan tsan; do
  step "build ($preset)" timeout 1500 scripts/setup.sh "$preset"
  # The soak runs its full minute on the release build; here a shorter one.
  step "tests ($preset)" timeout 900 env VELA_SOAK_SECONDS=15 \
    "${ctest[@]}" "$preset" -LE systemd
done
step "fuzz" timeout 420 scripts/fuzz.sh 30
step "benchmarks (smoke)" timeout 240 bench/run.sh --smoke
