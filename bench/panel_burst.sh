#!/usr/bin/env bash
# A burst of client connections against a panel that takes connections
# slowly: nginx with one worker and a listen queue of 4096, serving the
# simulator's description and send answer. Opens CONNECTIONS client
# connections at once and sends a request on every one of them together,
# first with VELASMS_PANEL_MAX_EXCHANGES at its default and then at its
# largest (65535, so no bound below the burst), and prints how many were
# served with the panel's reply. Runs in a private network namespace of its
# own (root or an unprivileged user namespace), every step under timeout.
#
#   bench/panel_burst.sh [--build DIR] [--connections N]
set -euo pipefail
self=$(realpath "$0")
root=$(cd "$(dirname "$self")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$root/build
connections=10000
inside=0
while (($#)); do
  case $1 in
    --build) build=$(realpath "$2"); shift ;;
    --connections) connections=$2; shift ;;
    --inside) inside=1 ;;
    *) echo "usage: bench/panel_burst.sh [--build DIR] [--connections N]" >&2
       exit 2 ;;
  esac
  shift
done
bin=$build/bin
for tool in VelaSMSService sms_panel_simulator load_client; do
  [[ -x $bin/$tool ]] || { echo "panel_burst.sh: no $bin/$tool" >&2; exit 2; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "panel_burst.sh: nginx is missing" >&2; exit 2; }

if ((!inside)); then
  args=(--build "$build" --connections "$connections" --inside)
  reenter_in_namespace 900 "$self" "${args[@]}"
fi

ip link set lo up
sysctl -qw net.ipv4.ip_local_port_range="1024 65535" 2>/dev/null || true
sysctl -qw net.ipv4.tcp_tw_reuse=1 2>/dev/null || true
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
chmod 755 "$work"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
readonly simulator_port=8090 panel_port=8081

printf 'send_sms strings 4464\n' >"$work/script"
"$bin/sms_panel_simulator" --no-record --script "$work/script" \
  "127.0.0.1:$simulator_port" >"$work/simulator.out" 2>&1 &
for _ in $(seq 100); do
  grep -q 'listening on' "$work/simulator.out" && break
  sleep 0.1
done
sim=http://127.0.0.1:$simulator_port
mkdir -p "$work/www" "$work/nginx"
fetch_panel_documents "$sim" "127.0.0.1:$panel_port" \
  "$work/www/description.xml" "$work/www/answer.xml"
cat >"$work/nginx/nginx.conf" <<EOF
user root;
worker_processes 1;
worker_rlimit_nofile 40000;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
daemon off;
events { worker_connections 20000; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$panel_port backlog=4096;
    location = /webservice/soap/smsService.php {
      default_type "text/xml; charset=utf-8";
      alias $work/www/description.xml;
    }
    location = /sms-panel/soap/endpoint.php {
      default_type "text/xml; charset=utf-8";
      return 200 '$(cat "$work/www/answer.xml")';
    }
  }
}
EOF
"$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" \
  -c "$work/nginx/nginx.conf" >"$work/nginx/out" 2>&1 &
for _ in $(seq 100); do
  curl -sf --max-time 2 -o /dev/null \
    "http://127.0.0.1:$panel_port/webservice/soap/smsService.php" && break
  sleep 0.1
done

printf '| VELASMS_PANEL_MAX_EXCHANGES | connections | accepted | served | replies 4464 | served in s |\n'
printf '|---|---:|---:|---:|---:|---:|\n'
for limit in 1024 65535; do
  mkdir -p "$work/service"
  cp "$bin/VelaSMSService" "$work/service/"
  rm -rf "$work/service/Log"
  env VELASMS_PANEL_HOST="127.0.0.1:$panel_port" \
    VELASMS_PANEL_MAX_EXCHANGES="$limit" \
    "$work/service/VelaSMSService" -CONSOLE 2>"$work/service.err" &
  service=$!
  for _ in $(seq 300); do
    grep -q 'running' "$work/service.err" && break
    sleep 0.1
  done
  line=$(timeout 300 "$bin/load_client" burst --port 818 \
    --connections "$connections" --pid "$service" --window "$connections" \
    --open-timeout 20 --serve-timeout 200 --close-timeout 1 | grep '^burst ')
  kill -TERM "$service"
  wait "$service" 2>/dev/null || true
  field() { tr ' ' '\n' <<<"$line" | sed -n "s/^$1=//p"; }
  printf '| %s | %s | %s | %s | %s | %s |\n' "$limit" "$connections" \
    "$(field accepted)" "$(field served)" "$(field ok)" "$(field serve_s)"
done
