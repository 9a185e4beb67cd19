#!/usr/bin/env bash
# The memory that one description load costs the service at its worst: for
# descriptions that fill the body limit (VELASMS_PANEL_MAX_BYTES, all
# documents of a load together, a converted one counting the larger of its
# bytes and its UTF-8 text) in the shapes that cost most, the service's
# peak resident growth (VmHWM less its idle VmHWM) over one send request,
# with the description cache off (VELASMS_WSDL_CACHE_SECONDS=0) and on (60,
# where the resident growth after the load, VmRSS, is what the cache keeps).
# The panel is nginx serving the documents from files, the simulator's
# description (naming nginx's address) at their head so that the port binds.
# Runs in a private network namespace of its own (root or an unprivileged
# user namespace), every step under timeout; prints a Markdown table.
#
#   bench/description_peak.sh [--build DIR] [--limit BYTES] [--raw FILE]
#
# --build names a build folder holding bin/ (default: build/); --limit sets
# VELASMS_PANEL_MAX_BYTES (default 16777216, the service's own); --raw
# appends the measured key=value lines to FILE.
set -euo pipefail
shopt -s nullglob
self=$(realpath "$0")
root=$(cd "$(dirname "$self")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$root/build
limit=16777216
raw=''
inside=0
while (($#)); do
  case $1 in
    --build) build=$(realpath "$2"); shift ;;
    --limit) limit=$2; shift ;;
    --raw) raw=$(realpath -m "$2"); shift ;;
    --inside) inside=1 ;;
    *) echo "usage: bench/description_peak.sh [--build DIR] [--limit BYTES] [--raw FILE]" >&2
       exit 2 ;;
  esac
  shift
done
bin=$build/bin
for tool in VelaSMSService sms_panel_simulator velasms-client; do
  [[ -x $bin/$tool ]] || { echo "description_peak.sh: no $bin/$tool" >&2; exit 2; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "description_peak.sh: nginx is missing" >&2; exit 2; }

if ((!inside)); then
  args=(--build "$build" --limit "$limit" --inside)
  [[ -n $raw ]] && args+=(--raw "$raw")
  reenter_in_namespace 900 "$self" "${args[@]}"
fi

ip link set lo up
work=$(mktemp -d)
chmod 755 "$work"
service=''
trap 'kill $service $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
readonly simulator_port=8090 panel_port=8081
log() { echo "description_peak: $*" >&2; }

# ---- the simulator's description and send answer, then nginx ----------------
printf 'send_sms strings 4464\n' >"$work/script"
"$bin/sms_panel_simulator" --no-record --script "$work/script" \
  "127.0.0.1:$simulator_port" >"$work/simulator.out" 2>&1 &
simulator=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$work/simulator.out" && break
  sleep 0.1
done
sim=http://127.0.0.1:$simulator_port
www=$work/www
mkdir -p "$www/i" "$work/nginx"
fetch_panel_documents "$sim" "127.0.0.1:$panel_port" "$work/base.xml" \
  "$work/answer.xml"
kill -TERM "$simulator"
wait "$simulator" 2>/dev/null || true
grep -q "['\\]" "$work/answer.xml" && { log "the answer cannot be quoted for nginx"; exit 1; }
# No charset in the answers: each document's own declaration names it.
cat >"$work/nginx/nginx.conf" <<EOF
user root;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$panel_port;
    location = /webservice/soap/smsService.php {
      default_type text/xml;
      alias $www/current.xml;
    }
    location /webservice/soap/i/ {
      default_type text/xml;
      alias $www/i/;
    }
    location = /sms-panel/soap/endpoint.php {
      default_type "text/xml; charset=utf-8";
      return 200 '$(cat "$work/answer.xml")';
    }
  }
}
EOF
"$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" \
  -c "$work/nginx/nginx.conf" >"$work/nginx/out" 2>&1 &
cp "$work/base.xml" "$www/current.xml"
for _ in $(seq 100); do
  curl -sf --max-time 2 -o /dev/null \
    "http://127.0.0.1:$panel_port/webservice/soap/smsService.php" && break
  sleep 0.1
done

# ---- the documents -------------------------------------------------------------
# The simulator's description up to its closing tag, and that tag.
head_of() { sed 's#</definitions>[[:space:]]*$##' "$work/base.xml"; }
tail_of() { printf '</definitions>\n'; }

# COUNT copies of the block of SHAPE (numbered, every copy of one length):
#   values:  bindings of 8 operations, each with a 200-character soapAction
#            and input namespace (of CHAR), and a service port naming each
#            binding, with a 200-character address;
#   records: ports of a few bytes each whose binding names a prefix bound
#            to a 1000-character namespace, and empty operations: the most
#            kept per byte of text.
blocks() {
  local shape=$1 count=$2 char=${3:-a}
  awk -v shape="$shape" -v count="$count" -v char="$char" 'BEGIN {
    long = ""; for (i = 0; i < 200; i++) long = long char
    if (shape == "records") {
      ns = ""; for (i = 0; i < 1000; i++) ns = ns "n"
      printf "<service name=\"r\" xmlns:p=\"urn:%s\">", ns
      for (n = 0; n < count; n++) printf "<port binding=\"p:b\"/><port binding=\"p:b\"/>"
      printf "</service><binding name=\"r\" type=\"p:t\">"
      for (n = 0; n < count; n++) printf "<operation/><operation/>"
      printf "</binding>"
      exit
    }
    for (n = 0; n < count; n++) {
      printf "<binding name=\"b%08d\" type=\"tns:t\">", n
      for (k = 0; k < 8; k++)
        printf "<operation name=\"o%d\"><soap:operation soapAction=\"urn:%s#%08d\"/><input><soap:body use=\"encoded\" namespace=\"urn:%s\"/></input></operation>", k, long, n, long
      printf "</binding><service name=\"s%08d\"><port name=\"p\" binding=\"tns:b%08d\"><soap:address location=\"http://%s/\"/></port></service>", n, n, long
    }
  }'
}

# The size of BYTES of text in ENCODING, as iconv writes it.
encoded_size() { iconv -f UTF-8 -t "$2" <<<"$1" | wc -c; }

# The number of blocks of SHAPE (of CHAR) that keep the description within
# BYTES once in ENCODING, its head being HEAD.
fitting() {
  local bytes=$1 shape=$2 encoding=$3 char=$4 head=$5 one empty
  if [[ $shape == records ]]; then
    empty=$(encoded_size "$head$(blocks records 0)$(tail_of)" "$encoding")
    one=$(($(encoded_size "$head$(blocks records 1)$(tail_of)" "$encoding") - empty))
  else
    empty=$(encoded_size "$head$(tail_of)" "$encoding")
    one=$(($(encoded_size "$(blocks "$shape" 1 "$char")" "$encoding") - 1))
    [[ $encoding == UTF-16 ]] && one=$((one - 2))  # the byte-order mark
  fi
  echo $(((bytes - empty) / one))
}

# Writes FILE: the description with as many blocks of SHAPE as keep it
# within BYTES once in ENCODING (utf-8, UTF-16 or WINDOWS-1256) and, unless
# FIT is "received", in its UTF-8 form too (what the service counts of a
# converted document is the larger of the two).
fill() {
  local file=$1 bytes=$2 shape=$3 encoding=${4:-utf-8} char=${5:-a} fit=${6:-both}
  local head count utf8_count
  head=$(head_of)
  if [[ $encoding == WINDOWS-1256 ]]; then
    head=${head/<?xml version=\"1.0\"?>/<?xml version=\"1.0\" encoding=\"windows-1256\"?>}
    head=${head/<?xml version=\"1.0\" encoding=\"utf-8\"?>/<?xml version=\"1.0\" encoding=\"windows-1256\"?>}
    head=${head/<?xml version=\"1.0\" encoding=\"UTF-8\"?>/<?xml version=\"1.0\" encoding=\"windows-1256\"?>}
  fi
  count=$(fitting "$bytes" "$shape" "$encoding" "$char" "$head")
  if [[ $fit != received ]]; then
    utf8_count=$(fitting "$bytes" "$shape" utf-8 "$char" "$head")
    ((utf8_count < count)) && count=$utf8_count
  fi
  { printf '%s' "$head"; blocks "$shape" "$count" "$char"; tail_of; } |
    iconv -f UTF-8 -t "$encoding" >"$file"
}

# ---- one load ------------------------------------------------------------------
kib() { awk -v k="$2" '$1 == k ":" { print $2 }' "/proc/$1/status"; }

# Starts the service with the cache setting CACHE, sends one request, and
# prints "hwm_kib=... rss_kib=... reply=..." as growth over its idle state.
measure() {
  local cache=$1
  mkdir -p "$work/service"
  cp "$bin/VelaSMSService" "$work/service/"
  rm -rf "$work/service/Log"
  env VELASMS_PANEL_HOST="127.0.0.1:$panel_port" VELASMS_PANEL_MAX_BYTES="$limit" \
    VELASMS_WSDL_CACHE_SECONDS="$cache" \
    "$work/service/VelaSMSService" -CONSOLE 2>"$work/service.err" &
  service=$!
  for _ in $(seq 600); do
    grep -q 'running' "$work/service.err" && break
    sleep 0.1
  done
  sleep 0.2
  local idle_hwm idle_rss reply
  idle_hwm=$(kib "$service" VmHWM)
  idle_rss=$(kib "$service" VmRSS)
  reply=$(VELASMS_PASSWORD=p timeout 120 "$bin/velasms-client" --host 127.0.0.1 \
    --port 818 send u 1 2 check 2>&1 | head -n 1) || true
  local hwm rss
  hwm=$(kib "$service" VmHWM)
  rss=$(kib "$service" VmRSS)
  kill -TERM "$service"
  wait "$service" 2>/dev/null || true
  service=''
  echo "idle_hwm_kib=$idle_hwm hwm_kib=$((hwm - idle_hwm)) rss_kib=$((rss - idle_rss)) reply=${reply%%:*}"
}

# The bytes of FILE in UTF-8, as the service holds it once converted (the
# byte-order mark dropped).
utf8_size() {
  local file=$1 mark
  mark=$(head -c 2 "$file" | od -An -tx1 | tr -d ' \n')
  if [[ $mark == fffe || $mark == feff ]]; then
    iconv -f UTF-16 -t UTF-8 "$file" | wc -c
  elif head -c 200 "$file" | grep -q 'encoding="windows-1256"'; then
    iconv -f WINDOWS-1256 -t UTF-8 "$file" | wc -c
  else
    wc -c <"$file"
  fi
}

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p" | head -n 1; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Each case: a name, and the command that writes current.xml (and i/).
case_base() { cp "$work/base.xml" "$www/current.xml"; }
case_imports() {
  local each count=31 head k
  # The main document names the 31 imports; they share what is left.
  head=$(head_of)
  {
    printf '%s' "${head%%<definitions*}"
    local rest=${head#*<definitions}
    printf '<definitions%s' "${rest%%>*}>"
    for ((k = 1; k <= count; k++)); do
      printf '<import namespace="urn:i" location="i/%d.wsdl"/>' "$k"
    done
    printf '%s' "${rest#*>}"
    tail_of
  } >"$www/current.xml"
  each=$(((limit - $(wc -c <"$www/current.xml")) / count))
  fill "$work/import.xml" "$each" values
  sed -i 's#targetNamespace="[^"]*"#targetNamespace="urn:i"#' "$work/import.xml"
  for ((k = 1; k <= count; k++)); do cp "$work/import.xml" "$www/i/$k.wsdl"; done
}
case_values() { fill "$www/current.xml" "$limit" values; }
case_records() { fill "$www/current.xml" "$limit" records; }
case_utf16() { fill "$www/current.xml" "$limit" values UTF-16 '中'; }
case_single_byte() { fill "$www/current.xml" "$limit" values WINDOWS-1256 'ع'; }
case_single_byte_3() { fill "$www/current.xml" "$limit" values WINDOWS-1256 '€'; }
case_single_byte_3_over() {
  fill "$www/current.xml" "$limit" values WINDOWS-1256 '€' received
}
case_over() {
  fill "$www/current.xml" "$limit" values
  # One byte past the limit: a blank before the closing tag.
  while (($(wc -c <"$www/current.xml") <= limit)); do
    sed -i 's#</definitions>#  </definitions>#' "$www/current.xml"
  done
}

cases=(
  "base|the simulator's description"
  "imports|a document importing 31 more (operations with long values), all together just within the limit"
  "values|one document of bindings, operations, services and ports with 200-character values"
  "records|one document of ports of a few bytes resolving a 1000-character namespace, and empty operations"
  "utf16|the values document in UTF-16, values in CJK (3 bytes each in UTF-8), just within the limit in UTF-8"
  "single_byte|the values document in windows-1256, values in Arabic (2 bytes each in UTF-8), just within the limit in UTF-8"
  "single_byte_3|the values document in windows-1256, values of euro signs (3 bytes each in UTF-8), just within the limit in UTF-8"
  "single_byte_3_over|the euro-sign document filling the limit as received, past it in UTF-8"
  "over|the values document one byte past the limit"
)

printf '| description | bytes | in UTF-8 | reply | peak growth, cache 0 (MiB) | peak growth, cache 60 (MiB) | resident after, cache 60 (MiB) |\n'
printf '|---|---:|---:|---|---:|---:|---:|\n'
for entry in "${cases[@]}"; do
  name=${entry%%|*} text=${entry#*|}
  rm -f "$www/i/"*
  "case_$name"
  bytes=$(cat "$www/current.xml" "$www/i/"* 2>/dev/null | wc -c)
  utf8_bytes=0
  for file in "$www/current.xml" "$www/i/"*; do
    utf8_bytes=$((utf8_bytes + $(utf8_size "$file")))
  done
  log "$name: $bytes bytes, $utf8_bytes in UTF-8"
  off=$(measure 0)
  on=$(measure 60)
  [[ -n $raw ]] && echo "description case=$name limit=$limit bytes=$bytes utf8_bytes=$utf8_bytes cache=0 $off" >>"$raw" &&
    echo "description case=$name limit=$limit bytes=$bytes utf8_bytes=$utf8_bytes cache=60 $on" >>"$raw"
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$text" "$bytes" "$utf8_bytes" "$(field "$off" reply)" \
    "$(mib "$(field "$off" hwm_kib)")" "$(mib "$(field "$on" hwm_kib)")" \
    "$(mib "$(field "$on" rss_kib)")"
done
echo
echo "Body limit: $limit bytes, a converted document counting the larger of its bytes and its UTF-8; growth over the idle service (VmHWM, VmRSS), one send request each."
