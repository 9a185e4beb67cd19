#!/usr/bin/env bash
# Installs those of the given Debian packages that are missing, with apt-get
# (as root, or through sudo).
#
#   scripts/install-packages.sh [--no-services] PACKAGE...
#
# --no-services: for test tools (nginx, HAProxy, ...), whose tests start
# instances of their own. Nothing the packages bring is started while they
# install (policy-rc.d), and every service, socket or timer unit they ship is
# disabled and stopped afterwards, so none listens or starts at the next
# boot.
set -euo pipefail
no_services=false
if [[ ${1:-} == --no-services ]]; then
  no_services=true
  shift
fi
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "Installing: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
policy=/usr/sbin/policy-rc.d
saved=
restore_policy() {
  if [[ -n $saved ]]; then
    $sudo mv -f "$saved" "$policy"
  else
    $sudo rm -f "$policy"
  fi
}
if $no_services; then
  if [[ -e $policy ]]; then
    saved=$policy.velasms-saved
    $sudo cp -a "$policy" "$saved"
  fi
  # 101: "action not allowed", so invoke-rc.d and deb-systemd-invoke start
  # nothing.
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap restore_policy EXIT
fi
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 \
  install -y -qq "${missing[@]}"

if $no_services; then
  units=()
  for p in "${missing[@]}"; do
    # systemd's own units run the machine; they are no test tool's.
    [[ $p == systemd* ]] && continue
    while IFS= read -r path; do
      units+=("$(basename "$path")")
    done < <(dpkg -L "$p" 2>/dev/null |
      grep -E '^(/usr)?/lib/systemd/system/[^/@]+\.(service|socket|timer)$' || true)
  done
  if ((${#units[@]})) && command -v systemctl >/dev/null; then
    echo "Disabling: ${units[*]}"
    $sudo systemctl disable --quiet "${units[@]}" 2>/dev/null || true
    if [[ -d /run/systemd/system ]]; then
      $sudo systemctl stop "${units[@]}" 2>/dev/null || true
    fi
  fi
fi
