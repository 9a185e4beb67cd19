#!/usr/bin/env bash
# Checks or applies the .clang-format style on every C++ source and header of
# the tree (product, tests, tools, benchmarks; build folders left out), and
# installs clang-format when missing.
#
#   scripts/format.sh --check   lists every file that is not formatted and
#                               fails if there is one (the default)
#   scripts/format.sh --fix     rewrites those files in place
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:---check}
case $mode in
  --check | --fix) ;;
  *)
    echo "usage: scripts/format.sh [--check|--fix]" >&2
    exit 2
    ;;
esac

command -v clang-format >/dev/null || scripts/install-packages.sh clang-format

# Tracked and new files alike, as git sees them; outside a checkout, what
# find sees beside the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard \
    -- '*.cpp' '*.h' '*.cc' '*.hpp' | sort -u)
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) \
    -print | sed 's|^\./||' | sort)
fi
existing=()
for f in "${files[@]}"; do [[ -f $f ]] && existing+=("$f"); done

if [[ $mode == --fix ]]; then
  printf '%s\0' "${existing[@]}" | xargs -0 -n 16 -P "$(nproc)" clang-format -i
  echo "clang-format: ${#existing[@]} files formatted"
  exit 0
fi

# A file is unformatted when clang-format would change it.
unformatted=$(printf '%s\0' "${existing[@]}" |
  xargs -0 -n 1 -P "$(nproc)" bash -c \
    'clang-format --dry-run --Werror "$0" >/dev/null 2>&1 || echo "$0"' |
  sort)
if [[ -n $unformatted ]]; then
  echo "clang-format: these files need scripts/format.sh --fix:" >&2
  sed 's/^/  /' <<<"$unformatted" >&2
  exit 1
fi
echo "clang-format: ${#existing[@]} files clean"
