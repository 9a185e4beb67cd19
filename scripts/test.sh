#!/usr/bin/env bash
# Builds and runs every test: the style check, the release build with the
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
  local started=$SECONDS status=0
  "$@" || status=$?
  echo "--- $((SECONDS - started)) s"
  return "$status"
}

# Runs step NAME COMMAND... in the background at the lowest priority, beside
# the test step that follows: the tests spend much of their time waiting on
# services and timers, which leaves the cores idle, and they get the CPU
# back whenever they need it. `finish` waits for it and prints its report;
# its failure fails the run, and so does the test step's, after it.
beside() {
  beside_log=$(mktemp)
  step "$1" nice -n 19 "${@:2}" >"$beside_log" 2>&1 &
  beside_pid=$!
}
finish() {
  local status=0
  wait "$beside_pid" || status=$?
  cat "$beside_log"
  rm -f "$beside_log"
  return "$status"
}

# The format check needs no build: a badly formatted file fails in seconds.
step "format" timeout 120 scripts/format.sh --check
# The tests' tools, on top of what setup.sh installs for the build; their
# services stay off (the tests start instances of their own).
test_packages=(libsoap-lite-perl libhttp-daemon-perl iproute2 util-linux curl
  ca-certificates clang-tidy clang-format systemd lintian man-db nginx-light
  gnuplot-nox valgrind openssl haproxy clang libclang-rt-14-dev mmdebstrap
  prometheus)
step "test packages" timeout 900 scripts/install-packages.sh --no-services \
  "${test_packages[@]}"
step "build (release)" timeout 1500 scripts/setup.sh default
beside "clang-tidy" timeout 600 scripts/tidy.sh build
tests=0
step "tests (release)" timeout 900 "${ctest[@]}" default || tests=$?
finish
((tests == 0))
# The package on a fresh minimal Debian 12 from deb.debian.org: apt pulls
# what Depends names, and the service answers (about a minute).
step "fresh install" timeout 420 bash -c \
  'packaging/fresh-install-check.sh "$(packaging/build-deb.sh build | tail -1)"'
# The real-systemd suite boots a container per run; once, on the release
# build, is enough. The soak runs its full minute on the release build; here
# a shorter one.
sanitized=(env VELA_SOAK_SECONDS=15 "${ctest[@]}")
step "build (asan)" timeout 1500 scripts/setup.sh asan
beside "build (tsan)" timeout 1500 scripts/setup.sh tsan
step "tests (asan)" timeout 900 "${sanitized[@]}" asan -LE systemd || tests=$?
finish
((tests == 0))
beside "build (fuzz)" timeout 420 scripts/fuzz.sh --build-only
# Long single-threaded tests give ThreadSanitizer nothing to check.
step "tests (tsan)" timeout 900 "${sanitized[@]}" tsan \
  -LE 'systemd|single_threaded' || tests=$?
finish
((tests == 0))
step "fuzz" timeout 420 scripts/fuzz.sh 30
step "benchmarks (smoke)" timeout 240 bench/run.sh --smoke
