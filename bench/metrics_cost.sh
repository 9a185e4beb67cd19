# Sourced by run.sh --metrics-cost: what the metrics endpoint costs the
# relay, the endpoint off beside on. Writes $out/metrics_cost.md:
#  1. instructions per send request under callgrind (the request cycle,
#     inclusive), endpoint off and on;
#  2. throughput at 64 clients, endpoint off and on with a scrape every
#     second, in $metrics_pairs pairs of runs of $metrics_seconds s; the
#     two runs of a pair follow each other, in turns off-on and on-off, so
#     that a drift of the machine falls on both sides alike. Reported: the
#     means and spread of each side, the mean of the pairs' ratios with its
#     95 % confidence interval, the service's CPU time per request, and
#     what the cores did meanwhile (those the run may use, their steal
#     time, and the others), to tell the machine's noise from the cost.
#
# Run it on cores of its own, every process of it inside:
#   taskset -c 12-14 bench/run.sh --metrics-cost

# Below 1024: the run's ephemeral ports, which the panel connections take
# by the thousand, start at 1024 (prepare_namespace).
readonly metrics_listen=127.0.0.1:919
if ((smoke)); then
  metrics_pairs=1 metrics_seconds=0.5 metrics_warmup=0.2 metrics_scrapes=20
else
  metrics_pairs=40 metrics_seconds=5 metrics_warmup=0.5 metrics_scrapes=1000
fi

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

# Scrapes the endpoint once a second, as a scraper of its own would, until
# killed: one curl for all scrapes (one process, not one a second), each
# scrape's status, time and exit code on a line of FILE. The query keeps
# the URLs apart; the endpoint answers /metrics whatever the query. The
# shell becomes curl, so that killing the job ends the scrapes.
metrics_scraper() {
  exec curl -s --rate 1/s --max-time 1 -w '%{stderr}%{http_code} %{time_total} %{exitcode}\n' \
    "http://$metrics_listen/metrics?scrape=[1-100000]" >/dev/null 2>"$1"
}

# The CPU lines of /proc/stat: "cpuN busy steal" in clock ticks.
cpu_ticks() {
  awk '/^cpu[0-9]/ { print $1, $2 + $3 + $4 + $7 + $8, $9 }' /proc/stat
}

# The cores this run may use, one number a line.
own_cpus() {
  sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status | tr ',' '\n' |
    awk -F- '{ last = NF > 1 ? $2 : $1; for (c = $1; c <= last; c++) print c }'
}

# "own_busy=% own_steal=% other_busy=%" between the cpu_ticks in files
# BEFORE and AFTER: the mean share of each core in the group, the run's own
# cores and the others, over SECONDS.
cpu_shares() {
  local before=$1 after=$2 seconds=$3
  awk -v s="$seconds" -v hz="$(getconf CLK_TCK)" -v own="$(own_cpus | tr '\n' ' ')" '
    BEGIN { n = split(own, list, " "); for (i = 1; i <= n; i++) mine["cpu" list[i]] = 1 }
    FNR == NR { busy[$1] = $2; steal[$1] = $3; next }
    {
      b = ($2 - busy[$1]) / (hz * s); t = ($3 - steal[$1]) / (hz * s)
      if ($1 in mine) { ob += b; os += t; on++ } else { xb += b; xn++ }
    }
    END { printf "own_busy=%.1f own_steal=%.1f other_busy=%.1f",
      on ? ob * 100 / on : 0, on ? os * 100 / on : 0, xn ? xb * 100 / xn : 0 }
  ' "$before" "$after"
}

# The CPU time of process PID so far, in clock ticks (user and system).
process_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# One run with the endpoint MODE (off|on): a line "LABEL endpoint=MODE ..."
# at the end of FILE. With READY and GO, once the service is up and warm:
# creates file READY, and starts the count once file GO exists.
metrics_run() {
  local label=$1 mode=$2 file=$3 ready=${4:-} go=${5:-}
  local scraper='' scrapes=$work/scrapes.txt
  : >"$scrapes"
  if [[ $mode == on ]]; then
    start_service VELASMS_METRICS_LISTEN=$metrics_listen
    metrics_scraper "$scrapes" &
    scraper=$!
  else
    start_service
  fi
  # The connection threads and the caches come up before the count starts.
  timeout 60 "$bin/load_client" relay --port "$relay_port" --clients 64 \
    --seconds "$metrics_warmup" >/dev/null
  if [[ -n $ready ]]; then
    touch "$ready"
    local tries=0
    while [[ ! -e $go ]] && ((tries++ < 12000)); do sleep 0.005; done
  fi
  cpu_ticks >"$work/cpu.before"
  local ticks_before line ticks_after
  ticks_before=$(process_ticks "$service_pid")
  line=$(timeout 120 "$bin/load_client" relay --port "$relay_port" \
    --clients 64 --seconds "$metrics_seconds")
  ticks_after=$(process_ticks "$service_pid")
  cpu_ticks >"$work/cpu.after"
  [[ -z $scraper ]] || { kill "$scraper"; wait "$scraper" 2>/dev/null || true; }
  stop_service
  local requests cpu_us scrape
  requests=$(field "$line" requests)
  cpu_us=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" \
    -v n="$requests" 'BEGIN { if (n > 0) printf "%.1f", t * 1e6 / hz / n; else print 0 }')
  scrape=$(awk '{ n++; if ($1 == 200) ok++; s += $2 }
    END { printf "scrapes=%d scrapes_ok=%d scrape_ms=%.2f", n, ok, n ? s * 1000 / n : 0 }' "$scrapes")
  echo "$label endpoint=$mode $line service_cpu_us=$cpu_us" \
    "$(cpu_shares "$work/cpu.before" "$work/cpu.after" "$(field "$line" seconds)") $scrape" \
    >>"$file"
}

# What one scrape costs the service: its CPU time over $metrics_scrapes
# scrapes back to back, once 64 clients have come and gone. Prints
# "cpu_ms=... wall_ms=...", each per scrape.
metrics_scrape_cost() {
  start_service VELASMS_METRICS_LISTEN=$metrics_listen
  timeout 60 "$bin/load_client" relay --port "$relay_port" --clients 64 \
    --seconds "$metrics_warmup" >/dev/null
  local before after
  before=$(process_ticks "$service_pid")
  timeout 300 curl -s -w '%{stderr}%{http_code} %{time_total}\n' \
    "http://$metrics_listen/metrics?scrape=[1-$metrics_scrapes]" >/dev/null 2>"$work/scrape_cost.txt"
  after=$(process_ticks "$service_pid")
  stop_service
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    { n++; if ($1 == 200) ok++; s += $2 }
    END { printf "scrapes=%d ok=%d cpu_ms=%.3f wall_ms=%.3f\n", n, ok,
      n ? t * 1000 / hz / n : 0, n ? s * 1000 / n : 0 }' "$work/scrape_cost.txt"
}

# Pairs of runs, one after the other: lines "pair=N endpoint=..." in FILE.
metrics_in_turns() {
  local file=$1 pair
  : >"$file"
  for ((pair = 1; pair <= metrics_pairs; pair++)); do
    local first=off second=on
    ((pair % 2)) || { first=on second=off; }
    metrics_run "pair=$pair" "$first" "$file"
    metrics_run "pair=$pair" "$second" "$file"
  done
}

# One side of the simultaneous runs (run.sh --metrics-side SIDE FOLDER), in
# a namespace of its own with a panel of its own: in round N, the endpoint
# off on side a and on on side b when N is odd, the other way round when N
# is even; each run counts once both sides are ready.
run_metrics_side() {
  prepare_namespace
  start_simulator
  start_panel
  local round mode odd_off=1
  [[ $metrics_side == a ]] || odd_off=0
  for ((round = 1; round <= metrics_pairs; round++)); do
    mode=on
    ((round % 2 != odd_off)) || mode=off
    metrics_run "pair=$round side=$metrics_side" "$mode" \
      "$metrics_sync/runs.$metrics_side" "$metrics_sync/ready.$round.$metrics_side" \
      "$metrics_sync/go.$round"
  done
}

# Both at once, each in a namespace and with a panel of its own on the same
# cores, so that whatever slows the machine slows both alike: lines
# "pair=N side=a|b endpoint=..." in FILE.
metrics_at_once() {
  local file=$1 sync=$work/sync side round
  mkdir -p "$sync"
  local pids=()
  for side in a b; do
    local args=(--inside --build "$build" --out "$out" --panel "$panel_kind"
      --metrics-side "$side" "$sync")
    ((smoke)) && args+=(--smoke)
    { unshare --net -- "$self" "${args[@]}" 2>"$sync/log.$side" || true
      touch "$sync/ended.$side"; } &
    pids+=($!)
  done
  for ((round = 1; round <= metrics_pairs; round++)); do
    local tries
    for ((tries = 0; tries < 36000; tries++)); do
      [[ -e $sync/ready.$round.a && -e $sync/ready.$round.b ]] && break
      [[ -e $sync/ended.a || -e $sync/ended.b ]] && break
      sleep 0.005
    done
    touch "$sync/go.$round"
  done
  wait "${pids[@]}"
  [[ ! -s $sync/log.a && ! -s $sync/log.b ]] ||
    { log "the simultaneous runs said:"; tail -n 5 "$sync"/log.* >&2; }
  cat "$sync"/runs.* 2>/dev/null | sort -t= -k2 -n -s >"$file"
}

# The two-sided 95 % quantile of Student's t with DF degrees of freedom.
t95() {
  awk -v df="$1" 'BEGIN {
    split("12.706 4.303 3.182 2.776 2.571 2.447 2.365 2.306 2.262 2.228 " \
      "2.201 2.179 2.160 2.145 2.131 2.120 2.110 2.101 2.093 2.086 " \
      "2.080 2.074 2.069 2.064 2.060 2.056 2.052 2.048 2.045 2.042", t, " ")
    # Past 30, the value at the start of each span: on the safe side.
    if (df < 1) print 0; else if (df <= 30) print t[df]; else if (df <= 40) print 2.042
    else if (df <= 60) print 2.021; else if (df <= 120) print 2.000; else print 1.980 }'
}

# "mean sd min max n" of the numbers on standard input.
summary() {
  awk 'NR == 1 { lo = hi = $1 }
    { s += $1; q += $1 * $1; n++; if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 }
    END { if (!n) { print "n/a n/a n/a n/a 0"; exit }
      m = s / n; v = n > 1 ? (q - n * m * m) / (n - 1) : 0
      printf "%.1f %.1f %.1f %.1f %d\n", m, (v > 0 ? sqrt(v) : 0), lo, hi, n }'
}

# The mean of KEY over the lines of FILE with FILTER.
mean_of() { values_of "$1" "$2" "$3" | summary | cut -d' ' -f1; }

# Each pair's change of KEY in FILE, on against off, in per cent, one a line.
pair_changes() {
  local file=$1 key=$2 pair
  for ((pair = 1; pair <= metrics_pairs; pair++)); do
    local off on
    off=$(values_of "$file" "$key" "pair=$pair endpoint=off" | head -n 1)
    on=$(values_of "$file" "$key" "pair=$pair endpoint=on" | head -n 1)
    [[ -n $off && -n $on ]] &&
      awk -v a="$on" -v b="$off" 'BEGIN { if (b > 0) printf "%.3f\n", (a - b) * 100 / b }'
  done
}

# "mean % ± half-width %" of the per-cent changes on standard input.
change_ci() {
  local stats
  stats=$(awk '{ s += $1; q += $1 * $1; n++ }
    END { if (!n) { print "0 0 0"; exit }
      m = s / n; v = n > 1 ? (q - n * m * m) / (n - 1) : 0
      printf "%.4f %.4f %d\n", m, (v > 0 ? sqrt(v) : 0), n }')
  local m sd n
  read -r m sd n <<<"$stats"
  ((n > 0)) || { echo "n/a"; return; }
  awk -v m="$m" -v sd="$sd" -v n="$n" -v t="$(t95 $((n - 1)))" \
    'BEGIN { printf "%+.2f %% ± %.2f %%", m, (n > 1 ? t * sd / sqrt(n) : 0) }'
}

# Pearson's r between KEY1 and KEY2 of the lines of FILE with FILTER.
correlation() {
  paste <(values_of "$1" "$2" "$4") <(values_of "$1" "$3" "$4") |
    awk '{ n++; x += $1; y += $2; xx += $1 * $1; yy += $2 * $2; xy += $1 * $2 }
      END { d = sqrt((n * xx - x * x) * (n * yy - y * y))
        if (n > 2 && d > 0) printf "%+.2f", (n * xy - x * y) / d; else print "n/a" }'
}

percent() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%+.2f %%", (a - b) * 100 / b; else print "n/a" }'; }

# A row "| LABEL | off | on | change |" of KEY in FILE: each side's mean,
# spread and range, and the mean of the pairs' changes with its interval.
metrics_row() {
  local file=$1 label=$2 key=$3 side sides=()
  for side in off on; do
    local m sd lo hi
    read -r m sd lo hi _ < <(values_of "$file" "$key" "endpoint=$side" | summary)
    sides+=("$m (sd $sd, $lo-$hi)")
  done
  echo "| $label | ${sides[0]} | ${sides[1]} | $(pair_changes "$file" "$key" | change_ci) |"
}

# What the cores did during the runs of FILE.
cores_line() {
  local file=$1
  echo "The run's own cores were busy $(mean_of "$file" own_busy "") % on average (steal" \
    "$(mean_of "$file" own_steal "") %), the machine's other cores $(mean_of "$file" other_busy "") %."
  echo "Correlation of requests/s with the other cores' load: $(correlation "$file" throughput other_busy "endpoint=off") (off)," \
    "$(correlation "$file" throughput other_busy "endpoint=on") (on); with the own cores' steal time:" \
    "$(correlation "$file" throughput own_steal "endpoint=off") (off), $(correlation "$file" throughput own_steal "endpoint=on") (on)."
}

run_metrics_cost() {
  prepare_namespace
  start_simulator
  start_panel
  local load_before
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  log "metrics cost: callgrind, endpoint off and on"
  local ir_off ir_on
  ir_off=$(metrics_callgrind)
  ir_on=$(metrics_callgrind VELASMS_METRICS_LISTEN=$metrics_listen)
  log "metrics cost: $metrics_scrapes scrapes back to back"
  local scrape_cost
  scrape_cost=$(metrics_scrape_cost)
  log "metrics cost: 64 clients, $metrics_pairs pairs of $metrics_seconds s runs in turns"
  local turns=$work/metrics_turns.txt together=$work/metrics_together.txt
  metrics_in_turns "$turns"
  log "metrics cost: 64 clients each, $metrics_pairs pairs of $metrics_seconds s runs at once"
  metrics_at_once "$together"
  local cpus
  cpus=$(own_cpus | tr '\n' ' ')
  {
    echo "# What the metrics endpoint costs"
    echo
    echo "$(date -u +%Y-%m-%d) on cores ${cpus% } of $(getconf _NPROCESSORS_ONLN) (load $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end), panel: $panel_detail."
    echo "Reproduce: \`taskset -c 12-14 bench/run.sh --metrics-cost\` (the cores: any that the rest of the machine leaves alone)."
    echo
    echo "| Figure | Endpoint off | Endpoint on | Change |"
    echo "|---|---|---|---|"
    echo "| Instructions per send request (callgrind, request cycle, $callgrind_requests requests) | $ir_off | $ir_on | $(percent "$ir_on" "$ir_off") |"
    metrics_row "$turns" "In turns: requests/s at 64 clients, $metrics_pairs runs of $metrics_seconds s a side" throughput
    metrics_row "$turns" "In turns: service CPU time per request, µs" service_cpu_us
    metrics_row "$together" "At once: requests/s at 64 clients each, $metrics_pairs runs of $metrics_seconds s a side" throughput
    metrics_row "$together" "At once: service CPU time per request, µs" service_cpu_us
    local scrape_ms
    scrape_ms=$(field "$scrape_cost" cpu_ms)
    echo "| Service CPU time per scrape, ms ($(field "$scrape_cost" scrapes) back to back, $(field "$scrape_cost" ok) answered; $(field "$scrape_cost" wall_ms) ms each) | | $scrape_ms | $(awk -v ms="$scrape_ms" -v n="$(own_cpus | wc -l)" 'BEGIN { printf "%+.3f %% of the run'"'"'s cores at one a second", ms / 10 / n }') |"
    echo
    echo "With the endpoint on, a scraper fetches /metrics once a second throughout the run."
    echo "Each side: mean (standard deviation, lowest-highest). Change: the mean of the $metrics_pairs pairs'"
    echo "changes, on against off, with its 95 % confidence interval (Student's t)."
    echo
    echo "In turns: one service at a time on all the cores, the two runs of a pair back to back,"
    echo "off first in odd pairs and on first in even ones. $(cores_line "$turns")"
    echo
    echo "At once: the two services run side by side, each in a network namespace with a panel and a"
    echo "load client of its own, sharing the same cores; a pair is one such run, and the endpoint is on"
    echo "in one namespace in odd pairs and in the other in even ones. Whatever slows the machine then"
    echo "slows both sides of a pair alike. $(cores_line "$together")"
    echo
    echo "Runs in turns, in the order they ran:"
    echo
    sed 's/^/    /' "$turns"
    echo
    echo "Runs at once:"
    echo
    sed 's/^/    /' "$together"
  } >"$out/metrics_cost.md"
  log "wrote $out/metrics_cost.md"
  cat "$out/metrics_cost.md"
}
