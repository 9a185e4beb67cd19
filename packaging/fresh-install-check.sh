#!/usr/bin/env bash
# Installs a package in a fresh minimal Debian 12 tree with apt and serves
# one request there: the proof that its Depends: name every run-time library
# and that the server needs nothing else. As root; needs mmdebstrap and
# deb.debian.org (directly, or through http_proxy). scripts/test.sh runs
# it; building the bare tree takes under a minute, a run from the cached
# tree about 10 s.
#
#   packaging/fresh-install-check.sh DEB [CACHE_DIR]
#
# The bare tree is kept as a tarball in CACHE_DIR (default
# /var/cache/velasms-fresh-install) and reused while it is less than a week
# old; each run unpacks it afresh, so the package always meets a tree that
# has never seen it.
set -euo pipefail
[[ $# -ge 1 && -f $1 ]] || {
  echo "usage: packaging/fresh-install-check.sh DEB [CACHE_DIR]" >&2
  exit 2
}
[[ $(id -u) -eq 0 ]] || {
  echo "fresh-install-check.sh: needs root (chroot, namespaces)" >&2
  exit 77
}
deb=$(realpath "$1")
cache=${2:-/var/cache/velasms-fresh-install}
base=$cache/bookworm-minbase.tar
mkdir -p "$cache"
if [[ ! -f $base ]] || [[ -n $(find "$base" -mtime +7) ]]; then
  timeout 600 mmdebstrap --quiet --variant=minbase --format=tar bookworm "$base.new" \
    http://deb.debian.org/debian
  mv -f "$base.new" "$base"
fi

tree=$(mktemp -d /tmp/velasms-fresh.XXXXXX)
trap 'rm -rf --one-file-system "$tree"' EXIT
tar -xf "$base" -C "$tree"
cp /etc/resolv.conf "$tree/etc/resolv.conf"
cp "$deb" "$tree/tmp/velasms.deb"

# apt with the network, its mounts private to this step.
unshare --mount --fork sh -ec '
  mount -t proc proc "$1/proc"
  chroot "$1" apt-get -qq update
  DEBIAN_FRONTEND=noninteractive chroot "$1" \
    apt-get -qq install -y --no-install-recommends /tmp/velasms.deb
' sh "$tree" >"$tree/tmp/apt.log" 2>&1 || {
  cat "$tree/tmp/apt.log" >&2
  exit 1
}
echo "installed: $(chroot "$tree" dpkg-query -W -f='${Package} ${Version}' velasms)," \
  "$(chroot "$tree" dpkg-query -W -f='${binary:Package}\n' | wc -l) packages in the tree"

# The service, the simulated panel and the client in a private network
# namespace (ip from the host brings its loopback up).
reply=$(unshare --net --mount --fork sh -ec '
  ip link set lo up
  mount -t proc proc "$1/proc"
  echo "sms_deliver integers 4242" >"$1/tmp/panel.script"
  chroot "$1" /opt/velasms/bin/sms_panel_simulator --script /tmp/panel.script \
    127.0.0.1:8080 >/dev/null 2>&1 &
  VELASMS_PANEL_HOST=127.0.0.1:8080 chroot "$1" \
    /opt/velasms/bin/VelaSMSService -CONSOLE 2>"$1/tmp/service.log" &
  service=$!
  for i in $(seq 50); do
    if answer=$(chroot "$1" /opt/velasms/bin/velasms-client --host 127.0.0.1 deliver 7 1 2>&1); then
      break
    fi
    sleep 0.1
  done
  echo "$answer"
  kill $service
  wait $service || true
  kill %1 2>/dev/null || true
' sh "$tree")
echo "reply: $reply"
[[ $reply == 4242:* ]] || {
  echo "fresh-install-check.sh: no answer from the panel" >&2
  cat "$tree/tmp/service.log" >&2
  exit 1
}
