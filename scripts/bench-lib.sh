# The common start of the benchmark scripts, sourced by each of them: strict
# shell, the C locale, the repository as the working folder (its path in
# $root), usage(), which prints the script's "# Usage" comment block and
# exits 2, and median, which prints the median of the numbers on its input
# (the upper one of an even count).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  awk '/^# Usage/ { p = 1 } p && !/^#/ { exit } p { print }' "$0" >&2
  exit 2
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
