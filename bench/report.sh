# Sourced by run.sh: turns the raw lines in $work into $out/latest.md and
# $out/latest.png. Medians are over runs; ratios are taken run by run.

# VALUE of KEY for every line of FILE that holds all the words in FILTER.
values_of() {
  local file=$1 key=$2 filter=$3
  local line
  while IFS= read -r line; do
    local word keep=1
    for word in $filter; do
      [[ " $line " == *" $word "* ]] || keep=0
    done
    ((keep)) && field "$line" "$key"
  done <"$file"
  return 0
}

# The median of KEY over the lines of FILE that match FILTER.
median_of() { values_of "$1" "$2" "$3" | median; }

# The ratio A/B of KEY in each run, A and B being two filters.
run_ratios() {
  local file=$1 key=$2 a=$3 b=$4
  local run
  for ((run = 1; run <= runs; run++)); do
    local x y
    x=$(values_of "$file" "$key" "run=$run $a" | head -n 1)
    y=$(values_of "$file" "$key" "run=$run $b" | head -n 1)
    if [[ -n $x && -n $y ]]; then
      awk -v x="$x" -v y="$y" 'BEGIN { if (y > 0) printf "%.3f\n", x / y }'
    fi
  done
}

# Their median.
median_ratio() { run_ratios "$@" | median; }

# X minus Y, both numbers (n/a when either is missing).
minus() { awk -v x="$1" -v y="$2" 'BEGIN { if (x == "n/a" || y == "n/a") print "n/a"; else printf "%.0f", x - y }'; }
round() { awk -v x="$1" -v d="${2:-0}" 'BEGIN { if (x == "n/a" || x == "") print "n/a"; else printf "%.*f", d, x }'; }
thousands() { awk -v x="$1" 'BEGIN { printf "%.0fk", x / 1000 }'; }

write_throughput_table() {
  echo "| clients | relay req/s | plain req/s | relay / plain (each run) | relay median µs | plain median µs | relay p99 µs | plain p99 µs | relay failures |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  local c
  : >"$work/plot.dat"
  for c in "${levels[@]}"; do
    local f=$work/throughput.txt rt pt rm pm rp pp ratio failures
    rt=$(median_of "$f" throughput "mode=relay clients=$c")
    pt=$(median_of "$f" throughput "mode=plain clients=$c")
    rm=$(median_of "$f" median_us "mode=relay clients=$c")
    pm=$(median_of "$f" median_us "mode=plain clients=$c")
    rp=$(median_of "$f" p99_us "mode=relay clients=$c")
    pp=$(median_of "$f" p99_us "mode=plain clients=$c")
    ratio=$(median_ratio "$f" throughput "mode=relay clients=$c" "mode=plain clients=$c")
    failures=$(values_of "$f" failures "mode=relay clients=$c" | awk '{ s += $1 } END { print s + 0 }')
    local each
    each=$(run_ratios "$f" throughput "mode=relay clients=$c" "mode=plain clients=$c" |
      awk '{ printf "%s%.2f", (NR > 1 ? ", " : ""), $1 }')
    echo "| $c | $(round "$rt") | $(round "$pt") | $(round "$ratio" 2) ($each) | $(round "$rm") | $(round "$pm") | $(round "$rp") | $(round "$pp") | $failures |"
    echo "$c $rt $pt $rm $pm $rp $pp" >>"$work/plot.dat"
  done
}

write_phase_table() {
  local cycle
  cycle=$(sed -n 's/^request cycle|//p' "$work/phases.txt")
  echo "| phase | instructions | share |"
  echo "|---|---:|---:|"
  local name value
  while IFS='|' read -r name value; do
    echo "| $name | $value | $(awk -v v="$value" -v t="$cycle" 'BEGIN { printf "%.1f %%", (t > 0 ? 100 * v / t : 0) }') |"
  done <"$work/phases.txt"
}

write_burst_table() {
  echo "| connections | connected | accepted | opened in s | served (reply 4464) | served in s | resident KiB per connection, idle | after one request | kernel KiB per connection | stop s |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  local line
  while IFS= read -r line; do
    echo "| $(field "$line" connections) | $(field "$line" connected) | $(field "$line" accepted) | $(field "$line" open_s) | $(field "$line" served) ($(field "$line" ok)) | $(field "$line" serve_s) | $(field "$line" idle_kib_per_conn) | $(field "$line" served_kib_per_conn) | $(field "$line" kernel_kib_per_conn) | $(field "$line" stop_s) |"
  done <"$work/bursts.txt"
}

# Per connection stalled at each stop (command, line, count, note): the
# resident growth beyond the bytes it sent, in KiB.
stall_figures() {
  local at line out=''
  for at in command line count note; do
    line=$(grep "^stall at=$at " "$work/stalls.txt" 2>/dev/null | head -n 1)
    out+="${out:+ / }$(round "$(field "$line" beyond_sent_kib_per_conn)" 2)"
  done
  echo "$out"
}

# The largest growth of KEY (KiB) among the loads of description.txt with
# the cache at CACHE, in MiB, with the case it came from.
description_worst() {
  local key=$1 cache=$2
  awk -v key="$key" -v cache="cache=$cache" '
    { v = ""; c = ""
      for (i = 1; i <= NF; i++) {
        if ($i == cache) hit = 1
        if (index($i, key "=") == 1) v = substr($i, length(key) + 2)
        if (index($i, "case=") == 1) c = substr($i, 6)
      }
      if (hit && v + 0 >= m) { m = v + 0; where = c }
      hit = 0 }
    END { if (where == "") print "n/a"; else printf "%.1f MiB (%s)", m / 1024, where }' \
    "$work/description.txt"
}

write_pieces_table() {
  echo "| benchmark | real time per iteration | CPU time per iteration |"
  echo "|---|---:|---:|"
  local name iterations real cpu unit rest
  while IFS=, read -r name iterations real cpu unit rest; do
    name=${name//\"/}
    ((bench_reps > 1)) && [[ $name != *_median ]] && continue
    echo "| ${name%_median} | $(round "$real") $unit | $(round "$cpu") $unit |"
  done <"$work/pieces.csv"
}

write_plot() {
  command -v gnuplot >/dev/null || return 0
  timeout 60 gnuplot <<EOF
set terminal pngcairo size 1200,480 font "sans,10"
set output "$out/latest.png"
set multiplot layout 1,2 title "VelaSMSService relay beside the plain client ($(nproc) cores, panel: $panel_name)"
set logscale x 2
set xlabel "client connections"
set grid
set key left top
set ylabel "requests per second"
set yrange [0:*]
plot "$work/plot.dat" using 1:2 with linespoints lw 2 title "relay", \
     "" using 1:3 with linespoints lw 2 title "plain client"
set ylabel "latency per request (µs)"
set logscale y
set format y "%.0f"
set yrange [*:*]
plot "$work/plot.dat" using 1:4 with linespoints lw 2 title "relay median", \
     "" using 1:5 with linespoints lw 2 title "plain median", \
     "" using 1:6 with linespoints dt 2 title "relay p99", \
     "" using 1:7 with linespoints dt 2 title "plain p99"
unset multiplot
EOF
}

write_report() {
  ratios=()
  local throughput_table phases_md
  throughput_table=$(write_throughput_table)
  local c
  for c in "${levels[@]}"; do
    ratios+=("$(round "$(median_ratio "$work/throughput.txt" throughput "mode=relay clients=$c" "mode=plain clients=$c")" 2)")
  done
  phases_md=$(write_phase_table)
  local cycle rm1 pm1 rp1 pp1 cache_ratio cache_off cache_on
  cycle=$(sed -n 's/^request cycle|//p' "$work/phases.txt")
  rm1=$(median_of "$work/throughput.txt" median_us "mode=relay clients=1")
  pm1=$(median_of "$work/throughput.txt" median_us "mode=plain clients=1")
  rp1=$(median_of "$work/throughput.txt" p99_us "mode=relay clients=1")
  pp1=$(median_of "$work/throughput.txt" p99_us "mode=plain clients=1")
  cache_off=$(median_of "$work/cache.txt" throughput "cache=0")
  cache_on=$(median_of "$work/cache.txt" throughput "cache=60")
  cache_ratio=$(median_ratio "$work/cache.txt" throughput "cache=60" "cache=0")
  local small limit_line slow_tp slow_ideal log_rate log_whole log_total log_broken
  small=$(head -n 1 "$work/bursts.txt")
  limit_line=$(sed -n 2p "$work/bursts.txt")
  slow_tp=$(field "$slow_line" throughput)
  slow_ideal=$(awk -v c="$slow_clients" 'BEGIN { print c / 0.2 }')
  log_rate=$(median_of "$work/log.txt" entries_per_s "threads=64")
  log_whole=$(values_of "$work/log.txt" whole "threads=64" | head -n 1)
  log_total=$(values_of "$work/log.txt" entries "threads=64" | head -n 1)
  log_broken=$(values_of "$work/log.txt" broken "threads=64" | awk '{ s += $1 } END { print s + 0 }')
  local commit
  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  local level_list ratio_list
  level_list=$(IFS=/; echo "${levels[*]}")
  ratio_list=$(printf '%s / ' "${ratios[@]}")
  ratio_list=${ratio_list% / }
  {
    echo "# Benchmark results"
    echo
    [[ -n $note ]] && { echo "$note"; echo; }
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on commit $commit, $(nproc) cores (load average $load_average at the start)$( ((smoke)) && echo ', smoke sizes (not figures to compare)'). Panel: $panel_detail. Throughput figures are medians of $runs runs of $seconds s each; in every run the relay and the plain client (libcurl doing the same GET and POST per request, each on a fresh connection) ran back to back at each level, and each ratio is the median of the per-run ratios. Reproduce with \`bench/run.sh\` (as root, or unprivileged in a user namespace); \`bench/run.sh --smoke\` is the quick check that CI runs."
    echo
    echo "## Against the targets"
    echo
    echo "| Figure | Measured | Target |"
    echo "|---|---|---|"
    echo "| Instructions per send request (callgrind, start-up excluded) | $(thousands "$cycle") | ≤ 650k |"
    echo "| Instructions to read the $description_bytes-byte description (callgrind, description_parse) | $(thousands "$parse_instructions") | ≤ 200k |"
    echo "| Added latency at 1 client, median (relay minus plain client) | $(minus "$rm1" "$pm1") µs ($(round "$rm1") vs $(round "$pm1")) | < 100 µs |"
    echo "| Relay / plain-client throughput at $level_list clients | $ratio_list | ≥ 0.85 at every level |"
    echo "| $(field "$small" connections) connections opened in one burst | $(field "$small" accepted) accepted, $(field "$small" ok) served | all accepted and served |"
    echo "| Stop with $(field "$small" connections) / $(field "$limit_line" connections) connections open | $(field "$small" stop_s) s / $(field "$limit_line" stop_s) s | < 2 s at the descriptor limit less the reserve |"
    echo "| Memory per idle connection (never made a request) | $(field "$small" idle_kib_per_conn) KiB resident (+ $(field "$small" kernel_kib_per_conn) KiB kernel); $(field "$small" served_kib_per_conn) KiB after one request | ≤ 64 KiB all told |"
    echo "| Memory per connection stalled in a request beyond the bytes it sent, $stall_connections connections: after the command / inside a line / after the note length / inside the note | $(stall_figures) KiB resident | ≤ 16 KiB each |"
    echo "| Slow panel (200 ms per answer), $slow_clients clients | $(round "$slow_tp") req/s of $slow_ideal | close to $slow_ideal |"
    local cache_remark=''
    ((cache_known)) || cache_remark='; this build has no such setting, so both ran the default'
    echo "| Description cache (VELASMS_WSDL_CACHE_SECONDS=60) / default at 16 clients | $(round "$cache_ratio" 2) ($(round "$cache_on") vs $(round "$cache_off") req/s$cache_remark) | ≥ 2 |"
    echo "| Peak growth of one description load at its worst, VELASMS_PANEL_MAX_BYTES=$description_limit: cache 0 / cache 60 / resident after with cache 60 | $(description_worst hwm_kib 0) / $(description_worst hwm_kib 60) / $(description_worst rss_kib 60) | < 4 × the limit ($((4 * description_limit / 1048576)) MiB) |"
    echo
    echo "## 1. Throughput and latency against client connections"
    echo
    echo "$throughput_table"
    echo
    echo "![throughput and latency](latest.png)"
    echo
    echo "## 2. Instructions per send request"
    echo
    echo "Callgrind, counting only inside the request cycle, after $warmup_requests warm-up requests: the mean of $callgrind_requests requests on one connection. Each phase is the inclusive cost of the functions that carry it (see phase_table in run.sh); \"read request\" is the request cycle less the handler and the reply, \"other\" what no phase claims (proxy set-up, result checks)."
    echo
    echo "$phases_md"
    echo
    echo "Beside it: the plain client spends $plain_instructions instructions per request (GET and POST with libcurl, nothing parsed), and a bare read of the same $description_bytes-byte description by the XML reader $parse_instructions."
    echo
    echo "## 3. Latency added at 1 client"
    echo
    echo "| | median µs | p99 µs |"
    echo "|---|---:|---:|"
    echo "| relay | $(round "$rm1") | $(round "$rp1") |"
    echo "| plain client | $(round "$pm1") | $(round "$pp1") |"
    echo "| added by the relay | $(minus "$rm1" "$pm1") | $(minus "$rp1" "$pp1") |"
    echo
    echo "## 4. Connections opened in one burst"
    echo
    echo "The descriptor limit of the service (hard, root cannot raise it): $file_limit; the second run opens that many less $limit_reserve. All connections are opened at once (connected: the client's connect completed within 10 s; accepted: the service's sockets once their number has stayed unchanged for 1 s); then each connected one serves one send request (at most 64 in flight); memory is the service's resident size from /proc before and after (kernel: per connection the service's thread, with its 16 KiB kernel stack, task and pid, and its socket, with inode and file, at the object sizes of /proc/slabinfo). Stop: SIGTERM to exit with every connection still open."
    echo
    write_burst_table
    echo
    echo "## 5. A slow panel"
    echo
    echo "The simulator answers each send after 200 ms; $slow_clients clients send back to back for $slow_seconds s: $(round "$slow_tp") requests/s against the ideal $slow_clients / 0.2 s = $slow_ideal (median $(round "$(field "$slow_line" median_us)") µs, p99 $(round "$(field "$slow_line" p99_us)") µs, failures $(field "$slow_line" failures)). The plain client under the same load, straight at the simulator: $(round "$(field "$slow_plain_line" throughput)") requests/s (median $(round "$(field "$slow_plain_line" median_us)") µs, p99 $(round "$(field "$slow_plain_line" p99_us)") µs)."
    echo
    echo "## 6. The log"
    echo
    echo "64 threads append failure entries at once ($log_entries each, $runs runs): $(round "$log_rate") entries/s (median); $log_whole of $log_total entries whole in the files of the last run, $log_broken broken lines in all runs."
    echo
    echo "## 7. One description load at its worst"
    echo
    echo "bench/description_peak.sh: the service (a fresh one for each load) makes one send request against nginx serving descriptions that fill VELASMS_PANEL_MAX_BYTES ($description_limit bytes, all documents of a load together, a converted one counting the larger of its bytes and its UTF-8 text) in the shapes that keep most or convert most; growth is over the idle service's VmHWM (peak) and VmRSS (after the load)."
    echo
    cat "$work/description.md"
    echo
    echo "## The pieces (Google Benchmark, median of $bench_reps repetitions)"
    echo
    echo "The SOAP pieces replay the simulator's answers from memory; the wire pieces run one request cycle over a socket pair; the log appends to a temporary folder."
    echo
    write_pieces_table
  } >"$out/latest.md"
  # The raw lines behind the tables, for whoever wants to look again.
  for f in throughput cache phases bursts log description; do
    sed "s/^/$f: /" "$work/$f.txt"
  done >"$out/latest.raw.txt"
  {
    echo "slow: $slow_line"
    echo "slow_plain: $slow_plain_line"
    echo "instructions: plain=$plain_instructions parse=$parse_instructions"
    sed 's/^/pieces: /' "$work/pieces.csv"
  } >>"$out/latest.raw.txt"
  write_plot
}
