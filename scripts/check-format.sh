#!/usr/bin/env bash
# Checks that every C++ source file of the repository is formatted as the
# repository's .clang-format says.  Installs clang-format from Debian's
# packages when it is missing and we may (CI runs as root); skips, saying
# so, only when it cannot be had.
#
#   scripts/check-format.sh        check, listing the files that differ
#   scripts/check-format.sh -i     format them in place
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[ "${1:-}" = "-i" ] && fix=1

if ! command -v clang-format >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "check-format: installing clang-format"
    apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      clang-format >/dev/null || true
  fi
fi
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format cannot be installed here; format not checked"
  exit 0
fi

mapfile -t files < <(git ls-files '*.cc' '*.h')
if [ "$fix" = 1 ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: these files differ from .clang-format (scripts/check-format.sh -i formats them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
