#!/usr/bin/env bash
# Runs every benchmark inside a private network namespace and writes
# bench/results/latest.md (the table), latest.png (throughput and latency
# against client connections, the relay beside the plain client) and
# latest.raw.txt (what the tools printed).
#
#   bench/run.sh [--smoke] [--build DIR] [--out DIR] [--note TEXT]
#                [--panel nginx|simulator] [--metrics-cost] [--bursts]
#                [--callgrind] [--latency]
#
# The panel is nginx serving the simulator's description and a canned send
# answer (the simulator itself when nginx is missing); the service is the
# real executable, run with -CONSOLE from a copy in a temporary folder.
# --smoke runs every step with tiny sizes (under a minute) and writes to a
# temporary folder unless --out is given. --build names a build folder
# holding bin/ (default: build/, built when a binary is missing). --panel
# simulator uses the simulator even where nginx is installed.
# --metrics-cost runs only the comparison of metrics_cost.sh (the metrics
# endpoint off beside on) and writes metrics_cost.md.
# --bursts runs only the two bursts of connections (part 4, each with its
# stop) and prints their lines instead of writing the report.
# --callgrind runs only the instruction counts (part 2) and prints them
# instead of writing the report; the dumps go to callgrind/ in the --out
# folder (default: a temporary one).
# --latency runs only the 1-client comparison, 11 pairs of relay and plain
# client in alternating order, and prints each pair with the service's CPU
# time per request, then the medians.
set -euo pipefail
self=$(realpath "$0")
root=$(cd "$(dirname "$self")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

smoke=0
build=$root/build
out=''
note=''
panel_kind=nginx
inside=0
metrics_cost=0
bursts_only=0
callgrind_only=0
latency_only=0
metrics_side=''
while (($#)); do
  case $1 in
    --smoke) smoke=1 ;;
    --build) build=$(realpath "$2"); shift ;;
    --out) out=$2; shift ;;
    --note) note=$2; shift ;;
    --panel) panel_kind=$2; shift ;;
    --inside) inside=1 ;;
    --metrics-cost) metrics_cost=1 ;;
    --bursts) bursts_only=1 ;;
    --callgrind) callgrind_only=1 ;;
    --latency) latency_only=1 ;;
    # One side of metrics_cost.sh's simultaneous runs, in a namespace of
    # its own, in step with the others through the files of a folder.
    --metrics-side) metrics_side=$2 metrics_sync=$3; shift 2 ;;
    *) echo "usage: bench/run.sh [--smoke] [--build DIR] [--out DIR] [--note TEXT] [--panel nginx|simulator] [--metrics-cost] [--bursts] [--callgrind] [--latency]" >&2
       exit 2 ;;
  esac
  shift
done
bin=$build/bin

# Sizes: seconds per throughput run, runs per figure (medians), and so on.
if ((smoke)); then
  seconds=0.5 runs=1 levels=(1 16) burst_small=200 limit_reserve=128
  callgrind_requests=2 slow_clients=50 slow_seconds=1.5 log_entries=20
  bench_min_time=0.01 bench_reps=1 burst_limit=0 stall_connections=50
  description_limit=262144
else
  seconds=5 runs=3 levels=(1 16 64 256) burst_small=10000 limit_reserve=128
  callgrind_requests=20 slow_clients=500 slow_seconds=10 log_entries=200
  bench_min_time=0.2 bench_reps=3 burst_limit=1 stall_connections=2000
  description_limit=16777216
fi
readonly panel_port=8081 simulator_port=8090 relay_port=818
readonly warmup_requests=3

log() { echo "bench: $*" >&2; }

# ---- outside: build if needed, then enter the namespace ----------------------
if ((!inside)); then
  for tool in valgrind callgrind_annotate callgrind_control curl gnuplot; do
    command -v "$tool" >/dev/null || { log "$tool is missing (scripts/setup.sh installs it)"; exit 1; }
  done
  if [[ ! -x $bin/load_client || ! -x $bin/VelaSMSService ||
    ! -x $bin/velasms-client ]]; then
    [[ $build == "$root/build" ]] || { log "no binaries in $bin"; exit 1; }
    (cd "$root" && cmake --preset default -B build >/dev/null &&
      cmake --build build -j "$(($(nproc) < 8 ? $(nproc) : 8))")
  fi
  if [[ -z $out ]]; then
    if ((smoke || callgrind_only)); then out=$(mktemp -d); else out=$root/bench/results; fi
  fi
  mkdir -p "$out"
  args=(--inside --build "$build" --out "$(realpath "$out")" --note "$note"
    --panel "$panel_kind")
  ((smoke)) && args+=(--smoke)
  ((metrics_cost)) && args+=(--metrics-cost)
  ((bursts_only)) && args+=(--bursts)
  ((callgrind_only)) && args+=(--callgrind)
  ((latency_only)) && args+=(--latency)
  # The panel and the relay must see no proxy, and no one else's traffic.
  unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
  # The whole run is bounded too: a smoke run well within CI's patience.
  limit=1800
  ((smoke)) && limit=180
  namespace=(unshare --net)
  [[ $(id -u) -eq 0 ]] || namespace=(unshare --user --map-root-user --net)
  exec timeout --kill-after=10 "$limit" "${namespace[@]}" -- "$self" "${args[@]}"
fi

# ---- inside the namespace ----------------------------------------------------
service_pid='' nginx_pid='' simulator_pid=''
cleanup() {
  for pid in $service_pid $nginx_pid $simulator_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# A work folder, loopback, and room for the connections that the run opens.
prepare_namespace() {
  work=$(mktemp -d)
  chmod 755 "$work"
  trap cleanup EXIT
  ip link set lo up
  # Every request opens two connections to the panel.
  sysctl -qw net.ipv4.ip_local_port_range="1024 65535" 2>/dev/null || true
  sysctl -qw net.ipv4.tcp_tw_reuse=1 2>/dev/null || true
}

# Waits up to SECONDS for FILE to contain TEXT.
wait_for() {
  local file=$1 text=$2 seconds=$3
  local tries=$((seconds * 10))
  for ((i = 0; i < tries; i++)); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  log "gave up waiting for '$text' in $file:"
  tail -n 20 "$file" >&2 || true
  return 1
}

# The value of KEY in a line of "key=value" words.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p" | head -n 1; }

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

start_simulator() {
  printf 'send_sms strings 4464\n' >"$work/panel.script"
  "$bin/sms_panel_simulator" --no-record --script "$work/panel.script" \
    "127.0.0.1:$simulator_port" >"$work/simulator.out" 2>&1 &
  simulator_pid=$!
  wait_for "$work/simulator.out" "listening on" 30
}

# Takes the description (naming nginx's address as the endpoint) and the
# send answer from the simulator, and starts nginx serving both. Sets panel.
start_panel() {
  local www=$work/www sim=http://127.0.0.1:$simulator_port
  mkdir -p "$www" "$work/nginx"
  fetch_panel_documents "$sim" "127.0.0.1:$panel_port" "$www/description.xml" \
    "$www/answer.xml"
  description_bytes=$(wc -c <"$www/description.xml")
  panel=127.0.0.1:$simulator_port
  panel_name="the panel simulator (nginx is missing)"
  panel_detail="$panel_name, serving its description ($description_bytes bytes) and a scripted send answer"
  if [[ $panel_kind == simulator ]]; then
    panel_name="the panel simulator"
    panel_detail="$panel_name, serving its description ($description_bytes bytes) and a scripted send answer"
    return
  fi
  if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; then
    log "nginx is missing: the simulator serves as the panel"
    return
  fi
  if grep -q "['\\]" "$www/answer.xml"; then
    log "the answer cannot be quoted for nginx: the simulator serves as the panel"
    return
  fi
  cat >"$work/nginx/nginx.conf" <<EOF
user root;
worker_processes auto;
worker_rlimit_nofile 40000;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
daemon off;
events { worker_connections 20000; multi_accept on; }
http {
  access_log off;
  tcp_nodelay on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$panel_port backlog=4096;
    location = /webservice/soap/smsService.php {
      default_type "text/xml; charset=utf-8";
      alias $www/description.xml;
    }
    location = /sms-panel/soap/endpoint.php {
      default_type "text/xml; charset=utf-8";
      return 200 '$(cat "$www/answer.xml")';
    }
  }
}
EOF
  local nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  "$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" \
    -c "$work/nginx/nginx.conf" >"$work/nginx/out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -sf --max-time 2 -o /dev/null "http://127.0.0.1:$panel_port/webservice/soap/smsService.php?wsdl>0" && break
    sleep 0.1
  done
  panel=127.0.0.1:$panel_port
  panel_name="nginx $("$nginx_bin" -v 2>&1 | sed 's/.*nginx\///')"
  panel_detail="$panel_name, serving the simulator's description ($description_bytes bytes) and its send answer from memory"
}

# Starts the service with the settings VAR=VALUE... (through the command in
# service_prefix, e.g. valgrind, when set) and waits until it is running.
service_prefix=()
start_service() {
  mkdir -p "$work/service"
  cp "$bin/VelaSMSService" "$work/service/"
  rm -rf "$work/service/Log" "$work/service.err"
  env VELASMS_PANEL_HOST="$panel" "$@" "${service_prefix[@]}" \
    "$work/service/VelaSMSService" -CONSOLE 2>"$work/service.err" &
  service_pid=$!
  wait_for "$work/service.err" "HeronSMSService: running" 120
  local reply
  reply=$(VELASMS_PASSWORD=p timeout 60 "$bin/velasms-client" \
    --host 127.0.0.1 --port "$relay_port" send u 1 2 check) || true
  [[ ${reply%%:*} == 4464 ]] ||
    { log "the service answered $reply, not 4464"; return 1; }
}

# Stops the service; stop_seconds is the time from SIGTERM to its exit.
stop_service() {
  local start
  start=$(now)
  kill -TERM "$service_pid"
  for _ in $(seq 12000); do
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.005
  done
  local end
  end=$(now)
  if kill -0 "$service_pid" 2>/dev/null; then
    kill -KILL "$service_pid"
    log "the service did not stop within 60 s"
  fi
  wait "$service_pid" 2>/dev/null || true
  service_pid=''
  stop_seconds=$(elapsed "$start" "$end")
}

# ---- 1 and 3: throughput and latency, relay beside plain client ---------------
run_throughput() {
  log "throughput: ${levels[*]} clients, $runs runs of $seconds s each"
  : >"$work/throughput.txt"
  start_service
  for ((run = 1; run <= runs; run++)); do
    for clients in "${levels[@]}"; do
      for mode in relay plain; do
        local line
        if [[ $mode == relay ]]; then
          line=$(timeout 120 "$bin/load_client" relay --port "$relay_port" \
            --clients "$clients" --seconds "$seconds")
        else
          line=$(timeout 120 "$bin/load_client" plain --panel "$panel" \
            --clients "$clients" --seconds "$seconds")
        fi
        echo "run=$run $line" >>"$work/throughput.txt"
      done
    done
  done
  stop_service
}

# The described behaviour beside the description cache, at 16 clients.
run_cache() {
  log "description cache: 16 clients, $runs runs"
  cache_known=0
  grep -q VELASMS_WSDL_CACHE_SECONDS "$bin/VelaSMSService" && cache_known=1
  : >"$work/cache.txt"
  for ((run = 1; run <= runs; run++)); do
    for cache in 0 60; do
      start_service VELASMS_WSDL_CACHE_SECONDS=$cache
      echo "run=$run cache=$cache $(timeout 120 "$bin/load_client" relay \
        --port "$relay_port" --clients 16 --seconds "$seconds")" >>"$work/cache.txt"
      stop_service
    done
  done
}

# ---- 2: instructions per request under callgrind ------------------------------
# Function names whose inclusive costs make up the phases of a send request:
# "name|+pattern|-pattern...", each pattern an extended regular expression
# on callgrind_annotate's function names, of which the largest match counts.
readonly phase_table=(
  'fetch|+CurlTransport::Get\('
  'parse|+ServiceDescription::Load\(|-CurlTransport::Get\('
  'bind|+ServiceDescription::Port\('
  'envelope|+BuildRequestEnvelope\('
  'POST|+CurlTransport::Post\('
  'decode|+SoapResponse::Parse\(|+SoapResponse::ReadArrayOfString'
  'reply|+Connection::Write(I32)?\('
  'clean-up|+PanelConnection::ReplyWritten\('
  'read request|+ServeRequestCycle\(|-PanelHandlers::SendSMS\(|-Connection::Write(I32)?\(|-PanelConnection::ReplyWritten\('
)
readonly cycle_pattern='ServeRequestCycle\('

# The largest inclusive cost among the functions of ANNOTATION matching RE.
cost_of() {
  grep -E "$2" "$1" | awk '{ gsub(",", "", $1); if ($1 + 0 > m) m = $1 + 0 }
    END { print m + 0 }'
}

# The Ir total of a callgrind output file.
total_of() { sed -n 's/^summary: //p' "$1" | head -n 1; }

run_callgrind() {
  log "callgrind: $callgrind_requests send requests after $warmup_requests"
  local cg=$work/callgrind
  mkdir -p "$cg"
  service_prefix=(valgrind --tool=callgrind '--toggle-collect=*ServeRequestCycle*'
    "--callgrind-out-file=$cg/service.out")
  start_service
  service_prefix=()
  timeout 300 "$bin/load_client" relay --port "$relay_port" --clients 1 \
    --requests "$warmup_requests" >/dev/null
  timeout 60 callgrind_control -z "$service_pid" >/dev/null 2>&1
  timeout 600 "$bin/load_client" relay --port "$relay_port" --clients 1 \
    --requests "$callgrind_requests" >"$cg/requests.txt"
  timeout 60 callgrind_control -d "$service_pid" >/dev/null 2>&1
  stop_service
  local dump
  dump=$(ls "$cg"/service.out.* | head -n 1)
  timeout 120 callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$dump" \
    >"$cg/service.txt" 2>/dev/null
  : >"$work/phases.txt"
  local cycle
  cycle=$(cost_of "$cg/service.txt" "$cycle_pattern")
  echo "request cycle|$((cycle / callgrind_requests))" >>"$work/phases.txt"
  local entry accounted=0
  for entry in "${phase_table[@]}"; do
    local name=${entry%%|*} terms=${entry#*|} sum=0 term
    IFS='|' read -ra term_list <<<"$terms"
    for term in "${term_list[@]}"; do
      local value
      value=$(cost_of "$cg/service.txt" "${term:1}")
      if [[ ${term:0:1} == - ]]; then sum=$((sum - value)); else sum=$((sum + value)); fi
    done
    ((sum < 0)) && sum=0
    accounted=$((accounted + sum))
    echo "$name|$((sum / callgrind_requests))" >>"$work/phases.txt"
  done
  echo "other|$(((cycle - accounted) / callgrind_requests))" >>"$work/phases.txt"

  # The plain client and a bare parse, by the difference of two counts.
  local small=$warmup_requests large=$((warmup_requests + callgrind_requests))
  for n in $small $large; do
    timeout 600 valgrind --tool=callgrind --toggle-collect='*PlainRequest*' \
      --callgrind-out-file="$cg/plain.$n" "$bin/load_client" plain \
      --panel "$panel" --clients 1 --requests "$n" >/dev/null 2>&1
    timeout 600 valgrind --tool=callgrind --toggle-collect='*ParseDescription*' \
      --callgrind-out-file="$cg/parse.$n" "$bin/description_parse" \
      "$work/www/description.xml" "$n" >/dev/null 2>&1
  done
  plain_instructions=$((($(total_of "$cg/plain.$large") - $(total_of "$cg/plain.$small")) / callgrind_requests))
  parse_instructions=$((($(total_of "$cg/parse.$large") - $(total_of "$cg/parse.$small")) / callgrind_requests))
}

# ---- 4: a burst of connections ------------------------------------------------
run_burst() {
  local count=$1 label=$2
  log "burst: $count connections ($label)"
  start_service
  # A fresh file: the wait below must not find the last burst's line.
  rm -f "$work/burst.out"
  timeout 200 "$bin/load_client" burst --port "$relay_port" \
    --connections "$count" --pid "$service_pid" --window 64 \
    --open-timeout 10 --serve-timeout 120 --close-timeout 90 \
    >"$work/burst.out" 2>&1 &
  local client=$!
  if ! wait_for "$work/burst.out" "^burst " 180; then
    kill "$client" 2>/dev/null || true
    stop_service
    return
  fi
  stop_service
  wait "$client" || true
  echo "label=$label $(grep '^burst ' "$work/burst.out") stop_s=$stop_seconds" \
    >>"$work/bursts.txt"
}

# ---- 4b: connections that stop inside a request ------------------------------
# For each place a client can stop, a fresh service and COUNT connections
# stalled there: the resident growth per connection beyond what each sent.
run_stalls() {
  local count=$1 at
  : >"$work/stalls.txt"
  for at in command line count note; do
    log "stall: $count connections stopped at the $at"
    start_service
    timeout 120 "$bin/load_client" stall --port "$relay_port" \
      --connections "$count" --pid "$service_pid" --at "$at" \
      >>"$work/stalls.txt" 2>&1 || true
    stop_service
  done
}

# ---- 5: a slow panel ----------------------------------------------------------
run_slow_panel() {
  log "slow panel: $slow_clients clients, 200 ms per answer"
  curl -sf --max-time 10 -o /dev/null --data-binary $'send_sms delay 200 strings 4464\n' \
    "http://127.0.0.1:$simulator_port/_control/script"
  local saved=$panel
  panel=127.0.0.1:$simulator_port
  start_service
  slow_line=$(timeout 120 "$bin/load_client" relay --port "$relay_port" \
    --clients "$slow_clients" --seconds "$slow_seconds")
  stop_service
  # The same load without the relay shows what the panel itself allows.
  slow_plain_line=$(timeout 120 "$bin/load_client" plain --panel "$panel" \
    --clients "$slow_clients" --seconds "$slow_seconds")
  panel=$saved
  curl -sf --max-time 10 -o /dev/null --data-binary $'send_sms strings 4464\n' \
    "http://127.0.0.1:$simulator_port/_control/script"
}

# ---- 6: the log ---------------------------------------------------------------
run_log() {
  log "log: 64 threads, $log_entries entries each, $runs runs"
  : >"$work/log.txt"
  for ((run = 1; run <= runs; run++)); do
    timeout 120 "$bin/log_load" --threads 64 --entries "$log_entries" \
      >>"$work/log.txt" || true
  done
}

# ---- 7: one description load at its worst --------------------------------------
# A namespace of its own inside this one, with its own nginx.
run_description_peak() {
  log "description load: worst shapes at a limit of $description_limit bytes"
  : >"$work/description.txt"
  timeout 900 "$root/bench/description_peak.sh" --build "$build" \
    --limit "$description_limit" --raw "$work/description.txt" \
    >"$work/description.md" || log "description_peak.sh failed"
}

# ---- the pieces: Google Benchmark ---------------------------------------------
run_pieces() {
  log "pieces: Google Benchmark"
  : >"$work/pieces.csv"
  local b
  for b in soap_bench wire_bench log_bench; do
    timeout 300 "$bin/$b" --benchmark_format=csv \
      --benchmark_min_time="$bench_min_time" \
      --benchmark_repetitions="$bench_reps" \
      --benchmark_report_aggregates_only="$((bench_reps > 1))" \
      2>/dev/null | grep '^"BM_' >>"$work/pieces.csv" || true
  done
}

source "$(dirname "$self")/report.sh"
source "$(dirname "$self")/metrics_cost.sh"

# Both bursts: BURST_SMALL connections, then the descriptor limit less the
# reserve.
run_bursts() {
  : >"$work/bursts.txt"
  run_burst "$burst_small" "$burst_small"
  file_limit=$(ulimit -Hn)
  if ((burst_limit)); then
    run_burst "$((file_limit - limit_reserve))" "limit"
  else
    run_burst "$((burst_small / 2))" "limit (smoke: $((burst_small / 2)))"
  fi
}

run_bursts_only() {
  prepare_namespace
  start_simulator
  start_panel
  run_bursts
  cat "$work/bursts.txt"
}

run_callgrind_only() {
  prepare_namespace
  start_simulator
  start_panel
  run_callgrind
  # The dumps and annotations, for a closer look.
  cp -r "$work/callgrind" "$out/"
  cat "$work/phases.txt"
  echo "plain|$plain_instructions"
  echo "bare parse|$parse_instructions"
}

# The service's user and system time so far, in clock ticks.
service_ticks() { awk '{ print $14, $15 }' "/proc/$service_pid/stat"; }

# Microseconds per request of the ticks between BEFORE and AFTER (each "user
# system"), for the requests of LINE: "service_user_us=U service_system_us=S".
cpu_per_request() {
  awk -v b="$1" -v a="$2" -v hz="$(getconf CLK_TCK)" -v n="$(field "$3" requests)" 'BEGIN {
    split(b, x, " "); split(a, y, " ")
    printf "service_user_us=%.1f service_system_us=%.1f", (y[1] - x[1]) / hz * 1e6 / n, (y[2] - x[2]) / hz * 1e6 / n }'
}

run_latency_only() {
  prepare_namespace
  start_simulator
  start_panel
  start_service
  local pair mode line ticks_before ticks_after pairs=11 seconds=3
  ((smoke)) && pairs=1 seconds=0.5
  runs=$pairs
  : >"$work/latency.txt"
  for ((pair = 1; pair <= pairs; pair++)); do
    local order=(relay plain)
    ((pair % 2)) || order=(plain relay)
    for mode in "${order[@]}"; do
      if [[ $mode == relay ]]; then
        ticks_before=$(service_ticks)
        line=$(timeout 120 "$bin/load_client" relay --port "$relay_port" \
          --clients 1 --seconds "$seconds")
        ticks_after=$(service_ticks)
        line="$line $(cpu_per_request "$ticks_before" "$ticks_after" "$line")"
      else
        line=$(timeout 120 "$bin/load_client" plain --panel "$panel" \
          --clients 1 --seconds "$seconds")
      fi
      echo "run=$pair $line" | tee -a "$work/latency.txt"
    done
  done
  stop_service
  local f=$work/latency.txt
  echo "relay median_us $(grep mode=relay "$f" | while read -r l; do field "$l" median_us; done | median)"
  echo "plain median_us $(grep mode=plain "$f" | while read -r l; do field "$l" median_us; done | median)"
  echo "ratio $(median_ratio "$f" throughput mode=relay mode=plain)"
  # The service's CPU time is measured for the relay's runs only.
  local key pair_of_keys
  for pair_of_keys in relay:service_user_us relay:service_system_us \
    relay:client_user_us plain:client_user_us \
    relay:client_system_us plain:client_system_us; do
    mode=${pair_of_keys%%:*} key=${pair_of_keys#*:}
    echo "$mode $key $(grep "mode=$mode" "$f" | while read -r l; do field "$l" "$key"; done | median)"
  done
}

run_all() {
  prepare_namespace
  load_average=$(cut -d' ' -f1-3 /proc/loadavg)
  start_simulator
  start_panel
  run_throughput
  run_cache
  run_callgrind
  run_bursts
  run_stalls "$stall_connections"
  run_slow_panel
  run_log
  run_description_peak
  run_pieces
  write_report
  log "wrote $out/latest.md and $out/latest.png"
  if ((smoke)); then cat "$out/latest.md"; fi
}

# One line: bash has read the whole script before the run starts, so an edit
# during a run cannot derail it.
if [[ -n $metrics_side ]]; then run_metrics_side; elif ((metrics_cost)); then run_metrics_cost;
elif ((bursts_only)); then run_bursts_only; elif ((callgrind_only)); then run_callgrind_only;
elif ((latency_only)); then run_latency_only;
else run_all; fi; exit
