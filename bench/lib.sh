# shellcheck shell=bash
# What the benchmark scripts share: running again inside a private network
# namespace, and taking the simulator's description and send answer for
# nginx to serve. Sourced, never run.

# Runs SELF again with ARGS inside a private network namespace (in a user
# namespace of its own when not root), bounded by SECONDS, with no proxy in
# the environment: the panel and the relay must see no one else's traffic.
# Never returns.
reenter_in_namespace() {
  local seconds=$1 self=$2
  shift 2
  unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
  if [[ $(id -u) -eq 0 ]]; then
    exec timeout "$seconds" unshare -n "$self" "$@"
  fi
  exec timeout "$seconds" unshare -rn "$self" "$@"
}

# Writes to DESCRIPTION the description of the simulator at SIMULATOR
# (http://HOST:PORT), asked for as PANEL_ADDRESS so that its endpoint names
# that address, and to ANSWER its answer to a send.
fetch_panel_documents() {
  local simulator=$1 panel_address=$2 description=$3 answer=$4
  curl -sf --max-time 10 -H "Host: $panel_address" -o "$description" \
    "$simulator/webservice/soap/smsService.php?wsdl%3E0"
  curl -sf --max-time 10 -o "$answer" \
    -H 'Content-Type: text/xml; charset=utf-8' \
    -H 'SOAPAction: "urn:sms_panel_simulator#send_sms"' --data-binary \
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><NS1:send_sms xmlns:NS1="urn:sms_panel_simulator"/></SOAP-ENV:Body></SOAP-ENV:Envelope>' \
    "$simulator/sms-panel/soap/endpoint.php?sim=1"
}
