#!/usr/bin/env bash
# Runs the soak against the release build for SECONDS (default 60): the
# same test that CI runs for a minute, as long as you like by hand.
#
#   scripts/soak.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
export VELA_SOAK_SECONDS=${1:-60}
cmake --build build --target soak_e2e VelaSMSService -j 8 >/dev/null
env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY \
  -u ALL_PROXY ctest --test-dir build -R '^Soak\.' --output-on-failure \
  --timeout $((VELA_SOAK_SECONDS + 240)) -V | grep -E '^[0-9]+: (soak|  )|Passed|Failed|tests passed'
