#!/usr/bin/env bash
# Builds and runs every test: the release build first, then the whole suite
# again under AddressSanitizer with UBSan, and under ThreadSanitizer.
# End-to-end tests need root (network and mount namespaces). Last, the fuzz
# targets run side by side for 30 seconds each.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== $preset ==="
  scripts/setup.sh "$preset"
  # Tests talk to servers on loopback only; a proxy must not take that traffic.
  env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY \
    -u ALL_PROXY ctest --preset "$preset" -j "$jobs"
done
echo "=== fuzz ==="
scripts/fuzz.sh 30
