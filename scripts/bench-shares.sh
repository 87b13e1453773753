#!/usr/bin/env bash
# Times the benchmark job (scripts/bench.sh's database) with three SHARES
# lines of the forms beyond one CSV file for every header, beside the same
# job without them, in alternating runs: c007's shares by region from a
# Header Array header, c007's shares by the second REG for two trade headers
# (FOR VXSB VFOB), and c023's shares by region and activity while an
# activity (a005) is split too, half the regions naming the old activity,
# half its new ones.  Prints the medians of wall time, CPU time (user +
# system) and peak resident memory of both jobs, and the medians of the
# pairwise ratio of CPU time and difference of peak memory.
#
# Usage: scripts/bench-shares.sh [-n RUNS] [-d DIR] [SCALE]
#   SCALE   database scale, about 57 MB of input a unit (default 2)
#   -n RUNS timed runs of each job (default 5)
#   -d DIR  folder for the database and outputs (default $SCINDOR_BENCH_DIR
#           or /tmp/scindor-bench); never the repository
# Builds scindor, make_bench_db and the Python module (which writes the
# shares header) in $SCINDOR_BENCH_BUILD (default build/release).  Needs
# /usr/bin/time and /usr/bin/python3 with numpy.
. "$(dirname "$0")/bench-lib.sh"

runs=5
dir=${SCINDOR_BENCH_DIR:-/tmp/scindor-bench}
build=${SCINDOR_BENCH_BUILD:-build/release}
while getopts "n:d:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
scale=${1:-2}
[[ $runs =~ ^[1-9][0-9]*$ && $scale =~ ^[1-9][0-9]*$ ]] || usage
[[ $build = /* ]] || build=$root/$build
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
case "$dir/" in
  "$root"/build*/*) ;;
  "$root"/*) echo "bench-shares: $dir is inside the repository" >&2; exit 2 ;;
esac

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target scindor make_bench_db _scindor >/dev/null
prog=$build/app/scindor
cd "$dir"
db=bench_$scale.har
if [[ ! -s $db ]]; then
  "$build/tools/make_bench_db" "$db.part" "$scale" >"bench_$scale.manifest"
  mv "$db.part" "$db"
fi

# The shares: one header over c007's new elements and REG, a CSV by REG_2,
# and a CSV by REG*ACTS over the split ACTS.
PYTHONPATH=$build/python /usr/bin/python3 - <<'EOT'
import numpy as np
import scindor
regions = tuple("r%03d" % r for r in range(1, 141))
new = scindor.Set("NEWC", ("c007a", "c007b", "c007c"))
reg = scindor.Set("REG", regions)
w = np.array([[(r * 7 + k * 13) % 50 + 1 for r in range(140)]
              for k in range(3)], dtype=np.float32)
scindor.write("bench_shares_c007.har", [
    scindor.Header("C7SH", w, sets=(new, reg), long_name="c007 by region")])
EOT
awk 'BEGIN {
  print "REG_2,c007a,c007b,c007c"
  for (r = 1; r <= 140; ++r) printf "r%03d,%d,%d,%d\n", r, r % 9 + 1, r % 5 + 1, 3
}' >bench_shares_trade.csv
awk 'BEGIN {
  print "REG,ACTS,c023a,c023b"
  for (r = 1; r <= 140; ++r) {
    for (a = 1; a <= 70; ++a) {
      if (a == 5 && r % 2 == 0) {
        printf "r%03d,a005a,%d,1\n", r, (r + a) % 7 + 1
        printf "r%03d,a005b,%d,2\n", r, (r + a) % 4 + 1
      } else {
        printf "r%03d,a%03d,%d,%d\n", r, a, (r + a) % 7 + 1, (r * a) % 3 + 1
      }
    }
  }
}' >bench_shares_c023.csv

out=bench_${scale}_shares_out.har
cat >bench_${scale}_plain3.txt <<EOT
! Benchmark job: two commodities and one activity split.
FILE: bench S $db $out
SPLIT: c007 c007a 40 c007b 35 c007c 25
SPLIT: c023 c023a 3 c023b 1
SPLIT: a005 a005a 1 a005b 1
EOT
cat >bench_${scale}_shares3.txt <<EOT
! The same with three SHARES lines.
FILE: bench S $db $out
SPLIT: c007 c007a 40 c007b 35 c007c 25
SHARES: c007 bench_shares_c007.har C7SH
SHARES: c007 bench_shares_trade.csv FOR VXSB VFOB
SPLIT: c023 c023a 3 c023b 1
SHARES: c023 bench_shares_c023.csv
SPLIT: a005 a005a 1 a005b 1
EOT

# Runs job $1 once; appends wall, CPU seconds and peak MB to the arrays
# named $2.
time_job() {
  local e u s m
  /usr/bin/time -f "%e %U %S %M" -o time.txt "$prog" "$1" >bench.log 2>&1
  read -r e u s m <time.txt
  eval "$2_w+=($e); $2_c+=($(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')); $2_m+=($(awk -v m="$m" 'BEGIN { print m / 1024 }'))"
}
med() { printf '%s\n' "$@" | median; }

p_w=() p_c=() p_m=() s_w=() s_c=() s_m=()
time_job bench_${scale}_plain3.txt warm  # one run not counted
for ((i = 0; i < runs; ++i)); do
  time_job bench_${scale}_plain3.txt p
  time_job bench_${scale}_shares3.txt s
  if ! grep -q "with shares of c007 by REG_2 from bench_shares_trade.csv" bench.log ||
     ! grep -q "with shares of c023 by REG\*ACTS" bench.log; then
    echo "bench-shares: the job with shares did not use them; see $dir/bench.log" >&2
    exit 1
  fi
done
ratios=() diffs=()
for ((i = 0; i < runs; ++i)); do
  ratios+=("$(awk -v a="${s_c[i]}" -v b="${p_c[i]}" 'BEGIN { print a / b }')")
  diffs+=("$(awk -v a="${s_m[i]}" -v b="${p_m[i]}" 'BEGIN { print a - b }')")
done
rm -f "$out" time.txt
echo "scale $scale ($(du -m "$db" | cut -f1) MB of input), $runs runs each, medians:"
printf '  %-22s wall %7.2f s  CPU %7.2f s  peak %7.1f MB\n' \
  "plain job" "$(med "${p_w[@]}")" "$(med "${p_c[@]}")" "$(med "${p_m[@]}")" \
  "three SHARES lines" "$(med "${s_w[@]}")" "$(med "${s_c[@]}")" "$(med "${s_m[@]}")"
printf '  shares / plain: CPU %.3f (target 1.15 or less); peak memory %+.1f MB (target 16 MB or less)\n' \
  "$(med "${ratios[@]}")" "$(med "${diffs[@]}")"
