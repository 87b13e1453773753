#!/usr/bin/env bash
# Times the whole job on a generated database and compares it with the I/O
# floor of this machine, measured in the same run: reading the input once
# from the page cache and writing as many bytes as the output has.
#
# Usage: scripts/bench.sh [-n RUNS] [-d DIR] [-f] [-c] [SMALL [LARGE]]
#   SMALL, LARGE  database scales, about 52 MB of input each (default 2 and
#                 20: about 110 MB and 1 GB); LARGE 0 runs SMALL alone
#   -n RUNS       timed runs of the job and of the floor (default 5)
#   -d DIR        folder for the databases and outputs (default
#                 $SCINDOR_BENCH_DIR or /tmp/scindor-bench); never the repo
#   -f            make the databases again even when present
#   -c            delete the databases at the end (outputs always are)
# The program and the generator are built (Release) in $SCINDOR_BENCH_BUILD
# (default build/release).  Needs /usr/bin/time and dd.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=5
dir=${SCINDOR_BENCH_DIR:-/tmp/scindor-bench}
build=${SCINDOR_BENCH_BUILD:-build/release}
fresh=0
clean=0
while getopts "n:d:fc" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    f) fresh=1 ;;
    c) clean=1 ;;
    *) sed -n '6,16p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
small=${1:-2}
large=${2:-20}
if ! [[ $runs =~ ^[1-9][0-9]*$ && $small =~ ^[1-9][0-9]*$ && $large =~ ^[0-9]+$ ]]; then
  sed -n '6,16p' "$0" >&2
  exit 2
fi
[[ $build = /* ]] || build=$root/$build
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
case "$dir/" in
  "$root"/build*/*) ;;
  "$root"/*) echo "bench: $dir is inside the repository; use a build folder or another place" >&2
             exit 2 ;;
esac

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target scindor make_bench_db >/dev/null
prog=$build/app/scindor
gen=$build/tools/make_bench_db

# COM has 65 elements; the job splits one into three and one into two.
com_in=65
com_out=68

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Cells of the real headers listed in a manifest, with COM of size $2.
cells() {
  awk -v com="$2" '{
    n = split($2, set, "*"); split($3, size, "*"); c = 1
    for (i = 1; i <= n; ++i) c *= (set[i] == "COM" ? com : size[i])
    total += c
  } END { printf "%.0f\n", total }' "$1"
}

# Runs one scale; sets per_cell (ns per output cell).
bench_scale() {
  local scale=$1
  local db=bench_$scale.har manifest=bench_$scale.manifest
  local out=bench_${scale}_out.har job=bench_$scale.txt
  cd "$dir"
  if [[ $fresh = 1 || ! -s $db || ! -s $manifest ]]; then
    local need_mb=$((scale * 52 * 3 + 200))
    local avail_mb
    avail_mb=$(df -Pm . | awk 'NR == 2 { print $4 }')
    if ((avail_mb < need_mb)); then
      echo "bench: scale $scale needs about $need_mb MB free in $dir; $avail_mb MB are" >&2
      exit 1
    fi
    rm -f "$db" "$manifest"
    "$gen" "$db.part" "$scale" >"$manifest.part"
    mv "$manifest.part" "$manifest"
    mv "$db.part" "$db"
  fi
  cat >"$job" <<EOF
! Benchmark job: two commodities split, default action split.
FILE: bench S $db $out
SPLIT: c007 c007a 40 c007b 35 c007c 25
SPLIT: c023 c023a 3 c023b 1
EOF
  # Warm-up: the input into the page cache, and one whole job, which also
  # gives the size of the output.
  cat "$db" >/dev/null
  rm -f "$out"
  if ! "$prog" "$job" >bench.log 2>&1 || ! grep -q "finished OK" bench.log; then
    echo "bench: the job failed at scale $scale; see $dir/bench.log" >&2
    exit 1
  fi
  local in_bytes out_bytes in_cells out_cells
  in_bytes=$(stat -c %s "$db")
  out_bytes=$(stat -c %s "$out")
  in_cells=$(cells "$manifest" $com_in)
  out_cells=$(cells "$manifest" $com_out)

  local i t0 t1 floor_t=() job_t=() user_t=() sys_t=() rss=()
  for ((i = 0; i < runs; ++i)); do
    # Each timed command starts with no write-back pending from the one
    # before, so neither pays for the other's dirty pages.
    rm -f floor.bin "$out"
    sync
    t0=$EPOCHREALTIME
    dd if="$db" of=/dev/null bs=1M status=none
    dd if=/dev/zero of=floor.bin bs=1M count="$out_bytes" iflag=count_bytes status=none
    t1=$EPOCHREALTIME
    floor_t+=("$(seconds "$t0" "$t1")")
    rm -f floor.bin
    sync
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$prog" "$job" >bench.log 2>&1
    t1=$EPOCHREALTIME
    local e u s m
    read -r e u s m <time.txt
    job_t+=("$(seconds "$t0" "$t1")")
    user_t+=("$u")
    sys_t+=("$s")
    rss+=("$m")
  done
  rm -f "$out" floor.bin time.txt

  local floor jobm floor_min job_min userm sysm rss_max
  floor=$(printf '%s\n' "${floor_t[@]}" | median)
  jobm=$(printf '%s\n' "${job_t[@]}" | median)
  floor_min=$(printf '%s\n' "${floor_t[@]}" | sort -g | head -1)
  job_min=$(printf '%s\n' "${job_t[@]}" | sort -g | head -1)
  userm=$(printf '%s\n' "${user_t[@]}" | median)
  sysm=$(printf '%s\n' "${sys_t[@]}" | median)
  rss_max=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
  per_cell=$(awk -v t="$jobm" -v c="$out_cells" 'BEGIN { printf "%.2f", t * 1e9 / c }')
  awk -v scale="$scale" -v ib="$in_bytes" -v ob="$out_bytes" -v ic="$in_cells" \
      -v oc="$out_cells" -v fl="$floor" -v jb="$jobm" -v fmin="$floor_min" -v jmin="$job_min" -v us="$userm" -v sy="$sysm" \
      -v rss="$rss_max" -v runs="$runs" -v pc="$per_cell" \
      -v jobs="${job_t[*]}" -v floors="${floor_t[*]}" 'BEGIN {
    mb = 1048576
    printf "scale %d: input %.1f MB (%.1f M real cells), output %.1f MB (%.1f M real cells)\n",
      scale, ib / mb, ic / 1e6, ob / mb, oc / 1e6
    printf "  I/O floor, median of %d:   %7.3f s   (runs: %s)\n", runs, fl, floors
    printf "  whole job, median of %d:   %7.3f s   (runs: %s; user %.2f s, sys %.2f s)\n",
      runs, jb, jobs, us, sy
    printf "  job / floor:              %7.2f       (target 1.5 or less; fastest runs: %.3f / %.3f = %.2f)\n",
      (fl > 0 ? jb / fl : 0), jmin, fmin, (fmin > 0 ? jmin / fmin : 0)
    printf "  peak resident memory:     %7.1f MB  (largest run; target 1.2 x output + 64 MB = %.1f MB)\n",
      rss / 1024, 1.2 * ob / mb + 64
    printf "  time per output cell:     %7.2f ns\n", pc
  }'
}

echo "Scindor benchmark: $(nproc) processors, $runs runs per figure, folder $dir"
bench_scale "$small"
small_cell=$per_cell
if ((large > 0)); then
  bench_scale "$large"
  awk -v a="$small_cell" -v b="$per_cell" -v s="$small" -v l="$large" 'BEGIN {
    printf "time per output cell, scale %d / scale %d: %.2f (target within 0.8 to 1.2)\n",
      l, s, b / a }'
fi
if ((clean)); then
  rm -f "$dir"/bench_*.har "$dir"/bench_*.manifest "$dir"/bench_*.txt "$dir"/bench.log
fi
