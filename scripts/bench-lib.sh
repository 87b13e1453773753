# The common start of the benchmark scripts, sourced by each of them: strict
# shell, the C locale, the repository as the working folder (its path in
# $root), and usage(), which prints the script's "# Usage" comment block and
# exits 2.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  awk '/^# Usage/ { p = 1 } p && !/^#/ { exit } p { print }' "$0" >&2
  exit 2
}
