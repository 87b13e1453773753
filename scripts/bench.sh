#!/usr/bin/env bash
# Times the whole job on a generated database and compares it with the I/O
# floor of this machine, measured in the same run: reading the input once
# from the page cache and writing as many bytes as the output has.  It also
# sets the user and system time of the job beside those of the floor's write
# alone, both onto a fresh output and over the old output left in place, and
# times the same job with the shares of one split varying by region (a
# SHARES line) beside it.
#
# Usage: scripts/bench.sh [-n RUNS] [-m RUNS] [-d DIR] [-f] [-c]
#                         [SMALL [LARGE [HUGE]]]
#   SMALL, LARGE, HUGE  database scales, about 52 MB of input a unit (default
#                 2, 20 and 0: about 110 MB and 1 GB; HUGE 80 is about
#                 4 GB); LARGE or HUGE 0 leaves that scale out
#   -n RUNS       timed runs of each figure (default 5)
#   -m RUNS       timed runs at the HUGE scale (default: as -n)
#   -d DIR        folder for the databases and outputs (default
#                 $SCINDOR_BENCH_DIR or /tmp/scindor-bench); never the repo
#   -f            make the databases again even when present
#   -c            delete the databases at the end (outputs always are)
# The program and the generator are built (Release) in $SCINDOR_BENCH_BUILD
# (default build/release).  Needs /usr/bin/time and dd.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  awk '/^# Usage/ { p = 1 } p && !/^#/ { exit } p { print }' "$0" >&2
  exit 2
}

runs=5
huge_runs=
dir=${SCINDOR_BENCH_DIR:-/tmp/scindor-bench}
build=${SCINDOR_BENCH_BUILD:-build/release}
fresh=0
clean=0
while getopts "n:m:d:fc" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    m) huge_runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    f) fresh=1 ;;
    c) clean=1 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
huge_runs=${huge_runs:-$runs}
small=${1:-2}
large=${2:-20}
huge=${3:-0}
if ! [[ $runs =~ ^[1-9][0-9]*$ && $huge_runs =~ ^[1-9][0-9]*$ &&
        $small =~ ^[1-9][0-9]*$ && $large =~ ^[0-9]+$ && $huge =~ ^[0-9]+$ ]]; then
  usage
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
load1() { awk '{ print $1 }' /proc/loadavg; }

# Cells of the real headers listed in a manifest, with COM of size $2.
cells() {
  awk -v com="$2" '{
    n = split($2, set, "*"); split($3, size, "*"); c = 1
    for (i = 1; i <= n; ++i) c *= (set[i] == "COM" ? com : size[i])
    total += c
  } END { printf "%.0f\n", total }' "$1"
}

# Disk a scale needs, in MB: the output is about 1.05 x the input and, when
# the job writes over an old output, the new one is written beside it before
# the rename, so two outputs are on disk at once; a database still to be
# made adds its own size (3.2 x the input in all).
need_mb() {
  local scale=$1 made=$2
  local in_mb=$((scale * 52))
  if ((made)); then echo $((in_mb * 22 / 10 + 200)); else echo $((in_mb * 32 / 10 + 200)); fi
}
free_mb() { df -Pm "$dir" | awk 'NR == 2 { print $4 }'; }
have_db() {
  [[ $fresh = 0 && -s $dir/bench_$1.har && -s $dir/bench_$1.manifest ]]
}

# Writes the floor's bytes (out_bytes of the caller) to floor.bin, timed
# into time.txt.
write_floor() {
  /usr/bin/time -f "%e %U %S" -o time.txt \
    dd if=/dev/zero of=floor.bin bs=1M count="$out_bytes" iflag=count_bytes status=none
}
# Runs the job once; sets t0, t1 (wall clock) and e, u, s, m (elapsed, user,
# system, peak resident KB) of the caller.
time_job() {
  t0=$EPOCHREALTIME
  /usr/bin/time -f "%e %U %S %M" -o time.txt "$prog" "$job" >bench.log 2>&1
  t1=$EPOCHREALTIME
  read -r e u s m <time.txt
}
med() { printf '%s\n' "$@" | median; }
# One line of medians: a name, then wall, user and system times, each a list.
time_row() {
  # shellcheck disable=SC2086  # each list is split into its values
  printf '    %-30s %7.3f  %7.2f  %7.2f\n' "$1" "$(med $2)" "$(med $3)" "$(med $4)"
}

# Runs one scale with $2 timed runs; sets per_cell (ns per output cell).
bench_scale() {
  local scale=$1 runs=$2
  local db=bench_$scale.har manifest=bench_$scale.manifest
  local out=bench_${scale}_out.har job=bench_$scale.txt
  cd "$dir"
  local need avail made=0
  have_db "$scale" && made=1
  need=$(need_mb "$scale" $made)
  avail=$(free_mb)
  if ((avail < need)); then
    echo "bench: scale $scale needs about $need MB free in $dir; $avail MB are" >&2
    exit 1
  fi
  if ((!made)); then
    rm -f "$db" "$manifest"
    "$gen" "$db.part" "$scale" >"$manifest.part"
    mv "$manifest.part" "$manifest"
    mv "$db.part" "$db"
  fi
  cat >"$job" <<EOT
! Benchmark job: two commodities split, default action split.
FILE: bench S $db $out
SPLIT: c007 c007a 40 c007b 35 c007c 25
SPLIT: c023 c023a 3 c023b 1
EOT
  # The same job with c007's shares varying by region.
  local shares_job=bench_${scale}_shares.txt
  cp "$job" "$shares_job"
  echo "SHARES: c007 bench_shares.csv" >>"$shares_job"
  awk 'BEGIN { print "REG,c007a,c007b,c007c"
               for (r = 1; r <= 140; ++r) printf "r%03d,%d,%d,%d\n", r, 20 + r % 41, 35, 5 + r % 23 }' \
    >bench_shares.csv
  # Warm-up: the input into the page cache, and one whole job, which also
  # gives the size of the output.
  cat "$db" >/dev/null
  rm -f "$out"
  if ! "$prog" "$shares_job" >bench.log 2>&1 || ! grep -q "with shares of c007" bench.log; then
    echo "bench: the job with shares failed at scale $scale; see $dir/bench.log" >&2
    exit 1
  fi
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

  # Each run times, in this order: the floor with no output file (reading
  # the input, then writing the output's bytes, the write timed alone too);
  # the write again over the file just written; the job with no output
  # file; the job again over the output it just wrote.  Before each timed
  # command a sync leaves no write-back pending from the one before, so none
  # pays for another's dirty pages; the old file is still in the page cache
  # but clean.  dd truncates the old file as it opens it and the job renames
  # its new output over the old one: either way the old pages are freed by
  # the command being timed.
  local i t0 t1 e u s m loads=()
  local floor_t=() job_t=() user_t=() sys_t=() rss=()
  local fw_e=() fw_u=() fw_s=() ow_e=() ow_u=() ow_s=()
  local jo_t=() jo_u=() jo_s=() jo_rss=()
  local sh_t=() sh_u=() sh_s=()
  for ((i = 0; i < runs; ++i)); do
    loads+=("$(load1)")
    rm -f floor.bin "$out"
    sync
    t0=$EPOCHREALTIME
    dd if="$db" of=/dev/null bs=1M status=none
    write_floor
    t1=$EPOCHREALTIME
    floor_t+=("$(seconds "$t0" "$t1")")
    read -r e u s <time.txt
    fw_e+=("$e") fw_u+=("$u") fw_s+=("$s")
    sync
    write_floor
    read -r e u s <time.txt
    ow_e+=("$e") ow_u+=("$u") ow_s+=("$s")
    rm -f floor.bin
    sync
    time_job
    job_t+=("$(seconds "$t0" "$t1")") user_t+=("$u") sys_t+=("$s") rss+=("$m")
    sync
    time_job
    jo_t+=("$(seconds "$t0" "$t1")") jo_u+=("$u") jo_s+=("$s") jo_rss+=("$m")
    rm -f "$out"
    sync
    job=$shares_job
    time_job
    job=bench_$scale.txt
    sh_t+=("$(seconds "$t0" "$t1")") sh_u+=("$u") sh_s+=("$s")
  done
  loads+=("$(load1)")
  rm -f "$out" floor.bin time.txt

  local floor jobm floor_min job_min userm sysm rss_max
  floor=$(med "${floor_t[@]}")
  jobm=$(med "${job_t[@]}")
  floor_min=$(printf '%s\n' "${floor_t[@]}" | sort -g | head -1)
  job_min=$(printf '%s\n' "${job_t[@]}" | sort -g | head -1)
  userm=$(med "${user_t[@]}")
  sysm=$(med "${sys_t[@]}")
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
  # Where the time goes, with and without an old output to replace.
  printf '  medians of %d, in s:           wall     user      sys\n' "$runs"
  time_row "job, fresh output" "${job_t[*]}" "${user_t[*]}" "${sys_t[*]}"
  time_row "job, over old output" "${jo_t[*]}" "${jo_u[*]}" "${jo_s[*]}"
  time_row "job with shares, fresh output" "${sh_t[*]}" "${sh_u[*]}" "${sh_s[*]}"
  time_row "floor write, fresh output" "${fw_e[*]}" "${fw_u[*]}" "${fw_s[*]}"
  time_row "floor write, over old output" "${ow_e[*]}" "${ow_u[*]}" "${ow_s[*]}"
  awk -v r="$(printf '%s\n' "${jo_rss[@]}" | sort -g | tail -1)" \
    'BEGIN { printf "  peak resident memory over old output: %.1f MB (largest run)\n", r / 1024 }'
  awk -v a="$(med "${sh_t[@]}")" -v b="$jobm" \
    'BEGIN { printf "  job with shares / job:   %7.2f       (target 1.1 or less)\n", a / b }'
  echo "  load average (1 min) before each run and at the end: ${loads[*]}"
}

# Check the disk for the whole plan before spending time on it: every
# database still to be made, and room to work on the largest scale.
plan_mb=0
big=0
for s in "$small" "$large" "$huge"; do
  ((s > 0)) || continue
  ((s > big)) && big=$s
  have_db "$s" || plan_mb=$((plan_mb + s * 52))
done
plan_mb=$((plan_mb + $(need_mb "$big" 1)))
if (($(free_mb) < plan_mb)); then
  echo "bench: these scales need about $plan_mb MB free in $dir; $(free_mb) MB are" >&2
  exit 1
fi

echo "Scindor benchmark: $(nproc) processors, $runs runs per figure, folder $dir"
bench_scale "$small" "$runs"
small_cell=$per_cell
cell_ratio() {
  awk -v a="$1" -v b="$2" -v s="$3" -v l="$4" 'BEGIN {
    printf "time per output cell, scale %d / scale %d: %.2f (target within 0.8 to 1.2)\n",
      l, s, b / a }'
}
large_cell=
if ((large > 0)); then
  bench_scale "$large" "$runs"
  large_cell=$per_cell
  cell_ratio "$small_cell" "$large_cell" "$small" "$large"
fi
if ((huge > 0)); then
  bench_scale "$huge" "$huge_runs"
  cell_ratio "$small_cell" "$per_cell" "$small" "$huge"
  [[ -z $large_cell ]] || cell_ratio "$large_cell" "$per_cell" "$large" "$huge"
fi
if ((clean)); then
  rm -f "$dir"/bench_*.har "$dir"/bench_*.manifest "$dir"/bench_*.txt "$dir"/bench.log \
    "$dir"/bench_shares.csv
fi
