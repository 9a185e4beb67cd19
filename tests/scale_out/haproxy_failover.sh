#!/usr/bin/env bash
# Two service instances, each in a network namespace of its own with its own
# address, behind HAProxy in TCP mode with health checks. Clients keep
# sending while one instance stops; once the health check has noticed, every
# request is answered by the other. A request in flight on the stopped
# instance may fail; those are counted. Needs root and haproxy (skips, exit
# 77, without).
#
#   haproxy_failover.sh BIN_DIR
#
# BIN_DIR holds VelaSMSService, velasms-client and sms_panel_simulator.
set -euo pipefail
bin=$(realpath "$1")
if [[ $(id -u) -ne 0 ]]; then
  echo "Skipping: needs root for network namespaces"
  exit 77
fi
if ! command -v haproxy >/dev/null; then
  echo "Skipping: haproxy is not installed"
  exit 77
fi

tag=vela$$
front=${tag}f
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "$front" "${tag}a" "${tag}b"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The front namespace holds HAProxy, the clients and one simulated panel per
# instance; instance N is 10.81.N.2, reached over a veth pair from 10.81.N.1.
ip netns add "$front"
ip -n "$front" link set lo up
declare -A address panel_port
for n in 1 2; do
  ns=${tag}$([[ $n == 1 ]] && echo a || echo b)
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add "${tag}v$n" netns "$front" type veth peer name eth0 netns "$ns"
  ip -n "$front" addr add "10.81.$n.1/24" dev "${tag}v$n"
  ip -n "$front" link set "${tag}v$n" up
  ip -n "$ns" addr add "10.81.$n.2/24" dev eth0
  ip -n "$ns" link set eth0 up
  address[$n]=10.81.$n.2
  panel_port[$n]=$((8080 + n))
done

wait_for() {  # FILE TEXT WHAT
  for _ in $(seq 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$3 did not start:"; cat "$1"; exit 1
}

# Panel 1 answers every delivery query 1111, panel 2 2222: the reply says
# which instance served it.
declare -A service_pid
for n in 1 2; do
  printf 'sms_deliver integers %s\n' "$n$n$n$n" >"$work/panel$n.script"
  ip netns exec "$front" "$bin/sms_panel_simulator" --no-record \
    --script "$work/panel$n.script" "0.0.0.0:${panel_port[$n]}" \
    >"$work/panel$n.out" 2>&1 &
  pids+=($!)
  wait_for "$work/panel$n.out" "listening on" "panel $n"
  mkdir "$work/instance$n"
  cp "$bin/VelaSMSService" "$work/instance$n/"
  ns=${tag}$([[ $n == 1 ]] && echo a || echo b)
  VELASMS_PANEL_HOST=10.81.$n.1:${panel_port[$n]} \
    VELASMS_SYSLOG_SOCKET=$work/no-syslog \
    ip netns exec "$ns" "$work/instance$n/VelaSMSService" -CONSOLE \
    2>"$work/instance$n.err" &
  service_pid[$n]=$!
  pids+=($!)
  wait_for "$work/instance$n.err" "HeronSMSService: running" "instance $n"
done

cat >"$work/haproxy.cfg" <<CFG
global
  maxconn 1000

defaults
  mode tcp
  timeout connect 2s
  timeout client 90s
  timeout server 90s
  retries 2
  option redispatch

frontend relay
  bind 127.0.0.1:818
  default_backend velasms

backend velasms
  balance roundrobin
  default-server check inter 200ms fall 1 rise 1
  server instance1 ${address[1]}:818
  server instance2 ${address[2]}:818
CFG
ip netns exec "$front" haproxy -db -f "$work/haproxy.cfg" \
  >"$work/haproxy.out" 2>&1 &
pids+=($!)

ask() {
  ip netns exec "$front" "$bin/velasms-client" --host 127.0.0.1 deliver 7 1
}
# Both instances serve through HAProxy before anything stops.
seen=
for _ in $(seq 100); do
  seen+=" $(ask 2>/dev/null | cut -d: -f1 || true)"
  [[ $seen == *1111* && $seen == *2222* ]] && break
  sleep 0.05
done
if [[ $seen != *1111* || $seen != *2222* ]]; then
  echo "HAProxy did not reach both instances: $seen"
  cat "$work/haproxy.out"
  exit 1
fi

# Four clients, each sending one request after another for 4 seconds; each
# line: the time it ended, its exit code, the reply.
clients=4
client() {
  local end=$(($(date +%s%N) + 4000000000))
  while (($(date +%s%N) < end)); do
    local out rc=0
    out=$(ask 2>&1) || rc=$?
    echo "$(date +%s%N) $rc ${out%%:*}"
  done
}
client_pids=()
for c in $(seq $clients); do
  client >"$work/client$c.log" &
  client_pids+=($!)
  pids+=($!)
done
sleep 1
stopped_at=$(date +%s%N)
kill -TERM "${service_pid[1]}"
wait "${service_pid[1]}" || true
wait "${client_pids[@]}"

# Judged after the check had time to notice: a check every 200 ms, down
# after one failure; one second is ample.
noticed=$((stopped_at + 1000000000))
cat "$work"/client*.log | sort -n >"$work/all.log"
total=$(wc -l <"$work/all.log")
before=$(awk -v t="$stopped_at" '$1 < t' "$work/all.log" | wc -l)
failed=$(awk '$2 != 0' "$work/all.log" | wc -l)
late=$(awk -v t="$noticed" '$1 >= t' "$work/all.log")
late_count=$(wc -l <<<"$late")
late_by_2=$(grep -c ' 0 2222$' <<<"$late" || true)
echo "requests: $total, $before before the stop; failed: $failed" \
  "(at most $clients allowed); after the check noticed: $late_count," \
  "$late_by_2 answered by instance 2"
status=0
if ((failed > clients)); then
  echo "too many failed requests:"; awk '$2 != 0' "$work/all.log"; status=1
fi
if ((late_count < 10 || late_by_2 != late_count)); then
  echo "not every later request was answered by instance 2:"
  grep -v ' 0 2222$' <<<"$late" | head; status=1
fi
grep -q ' 0 1111$' "$work/all.log" || { echo "instance 1 never served"; status=1; }
exit $status
