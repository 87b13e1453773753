#!/usr/bin/env bash
# Times reading every header's values of the benchmark database with the
# Python module, against reading the file once (cat to /dev/null) and
# against a straightforward reader in pure Python with numpy
# (python/bench/plain_reader.py), and gives the module's peak memory
# against the largest header's values plus 64 MB.  The file is read from
# the page cache (one cat first).
#
# Usage: scripts/bench-python.sh [-n RUNS] [-p RUNS] [-d DIR] [SCALE]
#   SCALE     database scale, about 52 MB a unit (default 20: about 1 GB)
#   -n RUNS   timed runs of cat and of the module (default 5)
#   -p RUNS   timed runs of the pure-Python reader (default 3)
#   -d DIR    folder for the database (default $SCINDOR_BENCH_DIR or
#             /tmp/scindor-bench); never the repository
# The module and the generator are built (Release) in $SCINDOR_BENCH_BUILD
# (default build/release).  Needs Debian's python3 with numpy (installed
# when missing and run as root).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  awk '/^# Usage/ { p = 1 } p && !/^#/ { exit } p { print }' "$0" >&2
  exit 2
}

runs=5
plain_runs=3
dir=${SCINDOR_BENCH_DIR:-/tmp/scindor-bench}
build=${SCINDOR_BENCH_BUILD:-build/release}
while getopts "n:p:d:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    p) plain_runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
scale=${1:-20}
if ! [[ $runs =~ ^[1-9][0-9]*$ && $plain_runs =~ ^[1-9][0-9]*$ &&
        $scale =~ ^[1-9][0-9]*$ ]]; then
  usage
fi
[[ $build = /* ]] || build=$root/$build
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
case "$dir/" in
  "$root"/build*/*) ;;
  "$root"/*) echo "bench-python: $dir is inside the repository" >&2; exit 2 ;;
esac

scripts/install-deps.sh
python=/usr/bin/python3
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSCINDOR_PYTHON=ON >/dev/null
cmake --build "$build" -j2 --target _scindor make_bench_db >/dev/null
export PYTHONPATH=$build/python

db=$dir/bench_$scale.har
if [[ ! -s $db || ! -s $dir/bench_$scale.manifest ]]; then
  "$build/tools/make_bench_db" "$db.part" "$scale" >"$dir/bench_$scale.manifest.part"
  mv "$dir/bench_$scale.manifest.part" "$dir/bench_$scale.manifest"
  mv "$db.part" "$db"
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
load1() { awk '{ print $1 }' /proc/loadavg; }

cat "$db" >/dev/null
bench=python/bench/bench_read.py
cat_t=() mod_t=() mod_wall=() plain_t=() loads=()
peak=0 largest=0 headers=0
for ((i = 0; i < runs; ++i)); do
  loads+=("$(load1)")
  t0=$EPOCHREALTIME
  cat "$db" >/dev/null
  t1=$EPOCHREALTIME
  cat_t+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  t0=$EPOCHREALTIME
  read -r s p l h < <("$python" "$bench" module "$db")
  t1=$EPOCHREALTIME
  mod_t+=("$s")
  mod_wall+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  ((p > peak)) && peak=$p
  largest=$l headers=$h
done
for ((i = 0; i < plain_runs; ++i)); do
  read -r s _ _ _ < <("$python" "$bench" plain "$db")
  plain_t+=("$s")
done
loads+=("$(load1)")

c=$(printf '%s\n' "${cat_t[@]}" | median)
m=$(printf '%s\n' "${mod_t[@]}" | median)
w=$(printf '%s\n' "${mod_wall[@]}" | median)
q=$(printf '%s\n' "${plain_t[@]}" | median)
awk -v size="$(stat -c %s "$db")" -v c="$c" -v m="$m" -v w="$w" -v q="$q" \
    -v peak="$peak" -v largest="$largest" -v headers="$headers" \
    -v runs="$runs" -v pruns="$plain_runs" -v cats="${cat_t[*]}" \
    -v mods="${mod_t[*]}" -v plains="${plain_t[*]}" 'BEGIN {
  mb = 1048576
  printf "Python module benchmark: %.1f MB, %d headers, largest header %.1f MB\n",
    size / mb, headers, largest / mb
  printf "  cat to /dev/null, median of %d:       %7.3f s  (runs: %s)\n", runs, c, cats
  printf "  module, every header, median of %d:   %7.3f s  (runs: %s)\n", runs, m, mods
  printf "  module, whole process (python start): %7.3f s\n", w
  printf "  plain numpy reader, median of %d:     %7.3f s  (runs: %s)\n", pruns, q, plains
  printf "  module / cat:              %6.2f   (target 1.5 or less)\n", m / c
  printf "  plain reader / module:     %6.2f   (target 5 or more)\n", q / m
  printf "  module peak resident memory: %.1f MB (target largest header + 64 MB = %.1f MB)\n",
    peak / 1024, largest / mb + 64
}'
echo "  load average (1 min) before each run and at the end: ${loads[*]}"
