#!/usr/bin/env bash
# Installs the build into a scratch root, builds the consumer project there
# with find_package(VelaSMS), and runs it against a port nothing listens on.
#
#   check_install.sh BUILD_DIR CONSUMER_DIR [SANITIZE]
set -euo pipefail
build=$1 consumer=$2 sanitize=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR=$scratch/root cmake --install "$build" >/dev/null
prefix=$scratch/root$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' \
  "$build/CMakeCache.txt")
for f in include/wire/client.h include/wire/wire.h lib/libvela_wire.a \
  lib/cmake/VelaSMS/VelaSMSConfig.cmake; do
  [[ -f $prefix/$f ]] || { echo "missing from the install: $f"; exit 1; }
done
# The manuals and the links on the PATH go to their system places.
for f in usr/share/man/man8/VelaSMSService.8.gz \
  usr/share/man/man1/velasms-client.1.gz usr/share/man/man5/velasms.5.gz \
  usr/sbin/VelaSMSService usr/bin/velasms-client; do
  [[ -e $scratch/root/$f || -L $scratch/root/$f ]] ||
    { echo "missing from the install: /$f"; exit 1; }
done
flags=
[[ $sanitize == address ]] && flags=-fsanitize=address,undefined
[[ $sanitize == thread ]] && flags=-fsanitize=thread
cmake -S "$consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
# A port from the ephemeral range that nothing listens on is refused.
set +e
out=$("$scratch/consumer/send_hello" 127.0.0.1 1 2>&1)
rc=$?
set -e
echo "$out"
[[ $rc -eq 2 && $out == "Cannot connect to 127.0.0.1:1: Connection refused" ]]
