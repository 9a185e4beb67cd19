#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and
# runs them all side by side for SECONDS each (default 30), starting from the
# seed corpora in fuzz/corpus/<target>/. Fails when any target finds a crash,
# a leak, a time-out or memory past the limits; prints the executions each
# made.
#
#   scripts/fuzz.sh [SECONDS]
#   scripts/fuzz.sh --build-only     (builds the targets, runs none)
#
# Memory limits are stated against the body limit used for fuzzing,
# B = 64 KiB, which is also the longest input (-max_len): no single
# allocation may exceed 64 B (4 MiB) and the process may not grow past
# 8192 B (512 MiB, room for the sanitizers' own shadow memory and a freed
# memory quarantine cut to 32 MiB).
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
[[ ${1:-} == --build-only ]] && build_only=1 && shift
seconds=${1:-30}
body_limit_kib=64
malloc_limit_mb=$((64 * body_limit_kib / 1024))
rss_limit_mb=$((8192 * body_limit_kib / 1024))
targets=(integer_text shamsi_date soap_response description relay_request
  log_message xml_differential)

packages=(clang libclang-rt-14-dev cmake libgtest-dev libcurl4-openssl-dev
  libpugixml-dev libicu-dev libxml2-dev)
scripts/install-packages.sh "${packages[@]}"

werror=OFF
[[ ${CI:-} == true ]] && werror=ON
# -O1 with assertions on: the libraries' own checks are part of the oracle.
# Line tables are all the reports need (file:line in every frame).
flags="-O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined"
flags+=" -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELA_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DVELA_WERROR=$werror >/dev/null
cmake --build build-fuzz --target vela_fuzzers -j "$(($(nproc) < 8 ? $(nproc) : 8))"
((build_only)) && exit 0

export ASAN_OPTIONS=quarantine_size_mb=32${ASAN_OPTIONS:+:$ASAN_OPTIONS}
run=build-fuzz/run
rm -rf "$run"
mkdir -p "$run"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$run/$t/corpus" "$run/$t/tmp"
  dict=()
  # The reader is also compared on every answer and description seed.
  seeds=("fuzz/corpus/$t")
  [[ $t == xml_differential ]] &&
    seeds+=(fuzz/corpus/soap_response fuzz/corpus/description)
  [[ $t == soap_response || $t == description || $t == xml_differential ]] &&
    dict=(-dict=fuzz/xml.dict)
  # New inputs go to the scratch corpus; the seeds in the tree stay as they are.
  TMPDIR="$PWD/$run/$t/tmp" "build-fuzz/bin/${t}_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -max_len=$((body_limit_kib * 1024)) \
    -malloc_limit_mb="$malloc_limit_mb" -rss_limit_mb="$rss_limit_mb" \
    -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$run/$t/" "${dict[@]}" \
    "$run/$t/corpus" "${seeds[@]}" >"$run/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-16s %12s  %s\n' target executions result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED failed=1; fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/$t/log")
  printf '%-16s %12s  %s\n' "$t" "${executions:-?}" "$result"
done
if ((failed)); then
  for t in "${targets[@]}"; do
    if grep -qE '^(==[0-9]+==ERROR|SUMMARY|ERROR: libFuzzer|.*runtime error)' \
      "$run/$t/log"; then
      echo "=== $t (input saved as $(ls "$run/$t" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1)) ==="
      tail -n 60 "$run/$t/log"
    fi
  done
  exit 1
fi
