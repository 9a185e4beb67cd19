#!/usr/bin/env bash
# The memory that one request costs the service when the panel answers with
# far too much: for each hostile answer, the service's peak resident size
# (VmHWM) after one send request, the time the request took and its reply,
# beside the body limit in force. Runs in a private network namespace of its
# own (root or an unprivileged user namespace), every step under timeout.
#
#   bench/panel_limit.sh [--build DIR] [--limit BYTES]
#
# --build names a build folder holding bin/ (default: build/); --limit sets
# VELASMS_PANEL_MAX_BYTES (default: the service's own, 16777216).
set -euo pipefail
self=$(realpath "$0")
root=$(cd "$(dirname "$self")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$root/build
limit=''
inside=0
while (($#)); do
  case $1 in
    --build) build=$(realpath "$2"); shift ;;
    --limit) limit=$2; shift ;;
    --inside) inside=1 ;;
    *) echo "usage: bench/panel_limit.sh [--build DIR] [--limit BYTES]" >&2
       exit 2 ;;
  esac
  shift
done
bin=$build/bin
for tool in VelaSMSService sms_panel_simulator velasms-client; do
  [[ -x $bin/$tool ]] || { echo "panel_limit.sh: no $bin/$tool" >&2; exit 2; }
done

if ((!inside)); then
  args=(--build "$build" --inside)
  [[ -n $limit ]] && args+=(--limit "$limit")
  reenter_in_namespace 300 "$self" "${args[@]}"
fi

ip link set lo up
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cp "$bin/VelaSMSService" "$work/"
port=18818

# Each answer is one script rule for send_sms.
rules=(
  "send_sms strings 4464"
  "send_sms endless <x/>"
  "send_sms chunked repeat 20000000 <x/>"
  "send_sms repeat 4194000 <x/>"
  "send_sms gzip repeat 50000000 <x/>"
)
printf '| answer | reply | seconds | peak resident (kB) |\n|---|---|---|---|\n'
for rule in "${rules[@]}"; do
  printf '%s\n' "$rule" >"$work/script"
  "$bin/sms_panel_simulator" --no-record --script "$work/script" \
    "127.0.0.1:$port" >"$work/simulator.out" 2>&1 &
  simulator=$!
  until grep -q listening "$work/simulator.out" 2>/dev/null; do sleep 0.05; done
  env VELASMS_PANEL_HOST="127.0.0.1:$port" ${limit:+VELASMS_PANEL_MAX_BYTES=$limit} \
    "$work/VelaSMSService" -CONSOLE >"$work/service.out" 2>&1 &
  service=$!
  until grep -q "Service Execute" "$work"/Log/*.txt 2>/dev/null; do sleep 0.05; done
  started=$(date +%s.%N)
  # The reply is printed whatever the exit status (1 for -100).
  reply=$(VELASMS_PASSWORD=pw timeout 120 "$bin/velasms-client" \
    --host 127.0.0.1 send user 1000 0912 hi) || [[ -n $reply ]] || reply=none
  ended=$(date +%s.%N)
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$service/status")
  printf '| `%s` | %s | %.2f | %s |\n' "$rule" "$reply" \
    "$(echo "$ended - $started" | bc)" "$peak"
  kill -TERM "$service"; wait "$service" || true
  kill -TERM "$simulator"; wait "$simulator" || true
  rm -rf "$work/Log"
done
echo
echo "Body limit: ${limit:-16777216 (default)} bytes."
