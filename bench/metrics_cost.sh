# Sourced by run.sh --metrics-cost: what the metrics endpoint costs the
# relay, the endpoint off beside on. Writes $out/metrics_cost.md:
#  1. instructions per send request under callgrind (the request cycle,
#     inclusive), endpoint off and on;
#  2. throughput at 64 clients, endpoint off and on with a scrape every
#     second, $metrics_runs runs of $seconds s each, off and on alternating
#     run by run; the means of each side.

# Below 1024: the run's ephemeral ports, which the panel connections take
# by the thousand, start at 1024 (prepare_namespace).
readonly metrics_listen=127.0.0.1:919
if ((smoke)); then metrics_runs=1; else metrics_runs=5; fi

# Instructions per request of the request cycle with the settings VAR=VALUE...
metrics_callgrind() {
  local cg=$work/callgrind-metrics
  rm -rf "$cg"
  mkdir -p "$cg"
  service_prefix=(valgrind --tool=callgrind '--toggle-collect=*ServeRequestCycle*'
    "--callgrind-out-file=$cg/service.out")
  start_service "$@"
  service_prefix=()
  timeout 300 "$bin/load_client" relay --port "$relay_port" --clients 1 \
    --requests "$warmup_requests" >/dev/null
  timeout 60 callgrind_control -z "$service_pid" >/dev/null 2>&1
  timeout 600 "$bin/load_client" relay --port "$relay_port" --clients 1 \
    --requests "$callgrind_requests" >/dev/null
  timeout 60 callgrind_control -d "$service_pid" >/dev/null 2>&1
  stop_service
  local dump
  dump=$(ls "$cg"/service.out.* | head -n 1)
  timeout 120 callgrind_annotate --inclusive=yes --threshold=100 --auto=no \
    "$dump" >"$cg/service.txt" 2>/dev/null
  echo $(($(cost_of "$cg/service.txt" "$cycle_pattern") / callgrind_requests))
}

# Scrapes the endpoint once a second until killed.
metrics_scraper() {
  while sleep 1; do
    curl -s --max-time 1 -o /dev/null "http://$metrics_listen/metrics" || true
  done
}

metrics_throughput() {
  : >"$work/metrics_throughput.txt"
  local run mode
  for ((run = 1; run <= metrics_runs; run++)); do
    for mode in off on; do
      local scraper=''
      if [[ $mode == on ]]; then
        start_service VELASMS_METRICS_LISTEN=$metrics_listen
        metrics_scraper &
        scraper=$!
      else
        start_service
      fi
      echo "run=$run endpoint=$mode $(timeout 120 "$bin/load_client" relay \
        --port "$relay_port" --clients 64 --seconds "$seconds")" \
        >>"$work/metrics_throughput.txt"
      [[ -z $scraper ]] || { kill "$scraper"; wait "$scraper" 2>/dev/null || true; }
      stop_service
    done
  done
}

mean() { awk '{ s += $1; n++ } END { if (n) printf "%.1f", s / n; else print "n/a" }'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%+.2f %%", (a - b) * 100 / b; else print "n/a" }'; }

run_metrics_cost() {
  prepare_namespace
  start_simulator
  start_panel
  log "metrics cost: callgrind, endpoint off and on"
  local ir_off ir_on
  ir_off=$(metrics_callgrind)
  ir_on=$(metrics_callgrind VELASMS_METRICS_LISTEN=$metrics_listen)
  log "metrics cost: throughput at 64 clients, $metrics_runs runs a side"
  metrics_throughput
  local t_off t_on
  t_off=$(values_of "$work/metrics_throughput.txt" throughput "endpoint=off" | mean)
  t_on=$(values_of "$work/metrics_throughput.txt" throughput "endpoint=on" | mean)
  {
    echo "# What the metrics endpoint costs"
    echo
    echo "$(date -u +%Y-%m-%d) on $(nproc) cores (load $(cut -d' ' -f1-3 /proc/loadavg)), panel: $panel_detail."
    echo "Reproduce: \`bench/run.sh --metrics-cost\`."
    echo
    echo "| Figure | Endpoint off | Endpoint on | Change |"
    echo "|---|---|---|---|"
    echo "| Instructions per send request (callgrind, request cycle, $callgrind_requests requests) | $ir_off | $ir_on | $(percent "$ir_on" "$ir_off") |"
    echo "| Requests/s at 64 clients (mean of $metrics_runs runs of $seconds s; on: scraped every second) | $t_off | $t_on | $(percent "$t_on" "$t_off") |"
    echo
    echo "Runs:"
    echo
    sed 's/^/    /' "$work/metrics_throughput.txt"
  } >"$out/metrics_cost.md"
  log "wrote $out/metrics_cost.md"
  cat "$out/metrics_cost.md"
}
