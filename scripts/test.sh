#!/usr/bin/env bash
# Builds and runs every test: the release build first, then the whole suite
# again under AddressSanitizer with UBSan, and under ThreadSanitizer.
# End-to-end tests need root (network and mount namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== $preset ==="
  scripts/setup.sh "$preset"
  ctest --preset "$preset" -j "$jobs"
done
