#!/usr/bin/env bash
# Times hartool on the benchmark database (tools/make_bench_db) against the
# time of reading the same files with the program's reader:
#   list   on the database (descriptions only);
#   diff   of the database and a copy of it (every value compared);
#   check  of the benchmark job (scripts/bench.sh's) and its output;
# each against reading both of its files whole (hartool_read_bench), and
# the floor of reading their bytes (dd).  Peak resident memory from
# /usr/bin/time.
#
# Usage: hartool/bench/bench.sh [-n RUNS] [SCALE]   (default 5 runs, 20)
# The database is taken from $SCINDOR_BENCH_DIR (default /tmp/scindor-bench)
# when scripts/bench.sh left it there, else made; the copy, the job's output
# and the logs go to $HARTOOL_BENCH_DIR (default /tmp/hartool-bench), which
# is emptied at the end.  Built (Release) in $HARTOOL_BENCH_BUILD (default
# build/release).  Not part of the tests.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/../.."
root=$(pwd)

runs=5
while getopts "n:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    *) echo "usage: $0 [-n RUNS] [SCALE]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
scale=${1:-20}
db_dir=${SCINDOR_BENCH_DIR:-/tmp/scindor-bench}
dir=${HARTOOL_BENCH_DIR:-/tmp/hartool-bench}
build=${HARTOOL_BENCH_BUILD:-build/release}
[[ $build = /* ]] || build=$root/$build

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target scindor hartool hartool_read_bench \
  make_bench_db >/dev/null
tool=$build/hartool/hartool
read_bench=$build/hartool/hartool_read_bench
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

db=$db_dir/bench_$scale.har
if [[ ! -s $db ]]; then
  db=$dir/bench_$scale.har
  "$build/tools/make_bench_db" "$db" "$scale" >/dev/null
fi
copy=$dir/copy.har
out=$dir/out.har
job=$dir/job.txt
cp "$db" "$copy"
cat >"$job" <<EOT
FILE: bench S $db $out
SPLIT: c007 c007a 40 c007b 35 c007c 25
SPLIT: c023 c023a 3 c023b 1
EOT
"$build/app/scindor" "$job" >"$dir/run.log"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs a command runs times; prints the median wall time and the largest
# peak resident memory (MB).
timed() {
  local t=() m=() e rss status
  for ((i = 0; i < runs; ++i)); do
    status=0
    /usr/bin/time -f "%e %M" -o "$dir/time.txt" "$@" >/dev/null || status=$?
    # diff and check exit 1 when files differ or a header fails.
    ((status <= 1)) || { echo "bench: $* failed" >&2; exit 1; }
    read -r e rss <"$dir/time.txt"
    t+=("$e") m+=("$rss")
  done
  printf '%s %s\n' "$(printf '%s\n' "${t[@]}" | median)" \
    "$(printf '%s\n' "${m[@]}" | sort -g | tail -1 | awk '{ printf "%.0f", $1 / 1024 }')"
}
floor() { timed dd if="$1" of=/dev/null bs=1M status=none; }

cat "$db" "$copy" "$out" >/dev/null  # into the page cache
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.0f", b / 1048576 }'; }
echo "hartool benchmark: scale $scale, $runs runs each, medians (load $(cut -d' ' -f1 /proc/loadavg))"
echo "  database $(mb "$db") MB, its copy, and the job's output $(mb "$out") MB"
read -r t m < <(timed "$tool" list "$db")
printf '  list:                    %7.3f s  %6s MB\n' "$t" "$m"
read -r rd rdm < <(timed "$read_bench" "$db" "$copy")
read -r fl _ < <(timed sh -c "dd if='$db' of=/dev/null bs=1M status=none; dd if='$copy' of=/dev/null bs=1M status=none")
read -r t m < <(timed "$tool" diff "$db" "$copy")
printf '  diff database copy:      %7.3f s  %6s MB   reading both %.3f s (%s MB), bytes %.3f s: diff / reading %.2f\n' \
  "$t" "$m" "$rd" "$rdm" "$fl" "$(awk -v a="$t" -v b="$rd" 'BEGIN { print a / b }')"
read -r rd rdm < <(timed "$read_bench" "$db" "$out")
read -r fl _ < <(timed sh -c "dd if='$db' of=/dev/null bs=1M status=none; dd if='$out' of=/dev/null bs=1M status=none")
read -r t m < <(timed "$tool" check "$job")
printf '  check job:               %7.3f s  %6s MB   reading both %.3f s (%s MB), bytes %.3f s: check / reading %.2f\n' \
  "$t" "$m" "$rd" "$rdm" "$fl" "$(awk -v a="$t" -v b="$rd" 'BEGIN { print a / b }')"
"$tool" check "$job" | tail -1
rm -f "$copy" "$out" "$job" "$dir"/*.log "$dir/time.txt" "$dir/bench_$scale.har"
