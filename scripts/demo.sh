#!/usr/bin/env bash
# The main job: builds the service (scripts/setup.sh), then runs it against
# the SMS panel simulator and shows one real round trip. Both run in a
# private network namespace (so port 818 and the panel's port are the
# demo's own): velasms-client sends one SMS and asks for its delivery
# state, and the demo prints the replies, what the panel received, and the
# service's log, then stops everything.
#
#   scripts/demo.sh [BUILD_DIR]
#
# With BUILD_DIR (holding bin/), that build is used and nothing is built.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

readonly panel_address=127.0.0.1:8080

inside() {
  local bin=$1
  # Globals: the exit trap still needs them after this function returns.
  work=$(mktemp -d)
  service_pid=''
  panel_pid=''
  cleanup() {
    [[ -n $service_pid ]] && kill -TERM "$service_pid" 2>/dev/null || true
    [[ -n $panel_pid ]] && kill -TERM "$panel_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  ip link set lo up

  # The panel answers every send with the message id 4464 and reports
  # every message delivered (state 1).
  cat >"$work/panel.script" <<'EOF'
send_sms strings 4464
sms_deliver integers 1
EOF
  "$bin/sms_panel_simulator" --script "$work/panel.script" "$panel_address" \
    >"$work/panel.out" 2>&1 &
  panel_pid=$!
  wait_for "$work/panel.out" "listening on" "the SMS panel simulator"
  echo "== SMS panel simulator: $(head -n 1 "$work/panel.out")"

  # A copy of the service of its own, so that its Log/ folder is the demo's.
  cp "$bin/VelaSMSService" "$work/"
  echo "== VelaSMSService -CONSOLE, VELASMS_PANEL_HOST=$panel_address"
  VELASMS_PANEL_HOST=$panel_address "$work/VelaSMSService" -CONSOLE \
    2>"$work/service.err" &
  service_pid=$!
  wait_for "$work/service.err" "HeronSMSService: running" "the service"
  cat "$work/service.err"
  local shown
  shown=$(wc -l <"$work/service.err")

  local note='Hello from VelaSMSService'
  echo "== VELASMS_PASSWORD=demo-password velasms-client send demo-user 3000123 09120000000 '$note'"
  local reply smsid
  reply=$(VELASMS_PASSWORD=demo-password "$bin/velasms-client" send demo-user \
    3000123 09120000000 "$note")
  echo "$reply"
  smsid=${reply%%:*}
  echo "== velasms-client deliver $smsid 1"
  "$bin/velasms-client" deliver "$smsid" 1

  echo "== What the SMS panel received"
  curl -s "http://$panel_address/_control/requests"
  echo

  echo "== Stopping the service"
  kill -TERM "$service_pid"
  wait "$service_pid" || true
  service_pid=''
  tail -n "+$((shown + 1))" "$work/service.err"
  kill -TERM "$panel_pid"
  wait "$panel_pid" || true
  panel_pid=''
  echo "== The service's log"
  cat "$work"/Log/*.txt
  echo
}

# Waits up to 30 s for FILE to contain TEXT.
wait_for() {
  local file=$1 text=$2 what=$3
  for _ in $(seq 300); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: $what did not start:" >&2
  cat "$file" >&2
  return 1
}

if [[ ${1:-} == --inside ]]; then
  inside "$2"
  exit
fi

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  scripts/setup.sh default
  build=$PWD/build
fi
# A network namespace of the demo's own; without root, inside a user
# namespace that maps the caller to root.
if [[ $(id -u) -eq 0 ]]; then
  exec unshare --net -- "$self" --inside "$build/bin"
fi
exec unshare --user --map-root-user --net -- "$self" --inside "$build/bin"
