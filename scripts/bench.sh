#!/usr/bin/env bash
# Times the whole job on a generated database and compares it with the I/O
# floors of this machine, measured in the same run: reading the input once
# from the page cache and writing as many bytes as the output has, once
# through the page cache and once with direct I/O (dd oflag=direct).  It
# also sets the user and system time of the job beside those of the floor's
# write alone, both onto a fresh output and over the old output left in
# place, gives the job's CPU time (user + system) per GB of output and its
# peak resident memory, and times the same job with the shares of one split
# varying by region (140 rows) and by region and activity (9,800 rows),
# each beside the plain job in the same run.  With -b it also times an
# earlier build of the program on the plain job and on the job with shares
# by region and activity, in the same runs, for ratios of CPU time and
# memory between the two builds.  With -p it also times the plain job with
# the split's threads set to THREADS (the setting SplitThreads, in a
# settings folder of its own under DIR), in the same runs.
#
# Usage: scripts/bench.sh [-n RUNS] [-m RUNS] [-d DIR] [-b PROG] [-t CPUS]
#                         [-p THREADS] [-f] [-c] [SMALL [LARGE [HUGE]]]
#   SMALL, LARGE, HUGE  database scales, about 57 MB of input a unit (default
#                 2, 20 and 0: about 115 MB and 1.1 GB; HUGE 80 is about
#                 4.5 GB); LARGE or HUGE 0 leaves that scale out
#   -n RUNS       timed runs of each figure (default 5)
#   -m RUNS       timed runs at the HUGE scale (default: as -n)
#   -d DIR        folder for the databases and outputs (default
#                 $SCINDOR_BENCH_DIR or /tmp/scindor-bench); never the repo
#   -b PROG       an earlier build of scindor to time beside this one
#   -t CPUS       run every timed command on these processors only (a
#                 taskset list, as 0,1 for two)
#   -p THREADS    also time the plain job with the split on THREADS threads
#                 (0: one a processor the job may run on)
#   -f            make the databases again even when present
#   -c            delete the databases at the end (outputs always are)
# The program and the generator are built (Release) in $SCINDOR_BENCH_BUILD
# (default build/release).  Needs /usr/bin/time and dd.  MB and GB are 2^20
# and 2^30 bytes.
. "$(dirname "$0")/bench-lib.sh"

runs=5
huge_runs=
dir=${SCINDOR_BENCH_DIR:-/tmp/scindor-bench}
build=${SCINDOR_BENCH_BUILD:-build/release}
fresh=0
clean=0
base=
cpus=
pool=
while getopts "n:m:d:b:t:p:fc" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    m) huge_runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    b) base=$OPTARG ;;
    t) cpus=$OPTARG ;;
    p) pool=$OPTARG ;;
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
[[ -z $pool || $pool =~ ^[0-9]+$ ]] || usage
[[ $build = /* ]] || build=$root/$build
# The prefix of every timed command: on the processors asked for, or as is.
on_cpus=()
if [[ -n $cpus ]]; then
  if ! taskset -c "$cpus" true 2>/dev/null; then
    echo "bench: cannot run on processors $cpus" >&2
    exit 2
  fi
  on_cpus=(taskset -c "$cpus")
fi
if [[ -n $base ]]; then
  [[ $base = /* ]] || base=$root/$base
  if [[ ! -x $base || -d $base ]]; then
    echo "bench: $base is not a program" >&2
    exit 2
  fi
fi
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
  local in_mb=$((scale * 57))
  if ((made)); then echo $((in_mb * 22 / 10 + 200)); else echo $((in_mb * 32 / 10 + 200)); fi
}
free_mb() { df -Pm "$dir" | awk 'NR == 2 { print $4 }'; }
have_db() {
  [[ $fresh = 0 && -s $dir/bench_$1.har && -s $dir/bench_$1.manifest ]]
}

# Writes the floor's bytes (out_bytes of the caller) to floor.bin, timed
# into time.txt; with "direct", bypassing the page cache (dd writes the
# last partial block without it).
write_floor() {
  local flags=()
  [[ ${1:-} = direct ]] && flags=(oflag=direct)
  "${on_cpus[@]}" /usr/bin/time -f "%e %U %S" -o time.txt \
    dd if=/dev/zero of=floor.bin bs=1M count="$out_bytes" iflag=count_bytes \
    "${flags[@]}" status=none
}
# Reads the input once, then writes the floor's bytes ($1 as write_floor);
# sets t0, t1 (wall clock of both) and e, u, s (the write's).
time_floor() {
  t0=$EPOCHREALTIME
  "${on_cpus[@]}" dd if="$db" of=/dev/null bs=1M status=none
  write_floor "${1:-}"
  t1=$EPOCHREALTIME
  read -r e u s <time.txt
}
# Runs the job $job with program $1 (default $prog) once; sets t0, t1 (wall
# clock) and e, u, s, m (elapsed, user, system, peak resident KB) of the
# caller.  Returns the job's exit status.
time_job() {
  local rc=0
  t0=$EPOCHREALTIME
  "${on_cpus[@]}" /usr/bin/time -f "%e %U %S %M" -o time.txt "${1:-$prog}" "$job" \
    >bench.log 2>&1 || rc=$?
  t1=$EPOCHREALTIME
  read -r e u s m <time.txt
  return $rc
}
med() { printf '%s\n' "$@" | median; }
low() { printf '%s\n' "$@" | sort -g | head -1; }
high() { printf '%s\n' "$@" | sort -g | tail -1; }
# Pairwise over two lists of the same length (whitespace-separated): "+"
# sums, "/" ratios, "-" differences of KB in MB; one result a line.
pairwise() {
  awk -v op="$1" -v a="$2" -v b="$3" 'BEGIN {
    n = split(a, x); split(b, y)
    for (i = 1; i <= n; ++i) {
      if (op == "+") print x[i] + y[i]
      else if (op == "/") print (y[i] > 0 ? x[i] / y[i] : 0)
      else print (x[i] - y[i]) / 1024
    }
  }'
}
# One line of medians: a name, then lists of wall, user and system times;
# CPU time is user + system, also per GB of output (out_bytes).
# shellcheck disable=SC2086  # each list is split into its values
time_row() {
  local cpu
  cpu=$(pairwise + "$3" "$4" | median)
  printf '    %-34s %7.3f  %7.2f  %7.2f  %7.2f  %7.2f\n' "$1" "$(med $2)" "$(med $3)" \
    "$(med $4)" "$cpu" "$(awk -v c="$cpu" -v b="$out_bytes" 'BEGIN { print c * 1073741824 / b }')"
}
# True when the log of the last job says that it used the shares of c007
# by the key sets $1 (a pattern).
used_shares() { grep -q "with shares of c007 by $1\$" bench.log; }

# Runs one scale with $2 timed runs; sets per_cell (ns per output cell).
bench_scale() {
  local scale=$1 runs=$2
  local db=bench_$scale.har manifest=bench_$scale.manifest
  local out=bench_${scale}_out.har plain_job=bench_$scale.txt job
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
  cat >"$plain_job" <<EOT
! Benchmark job: two commodities split, default action split.
FILE: bench S $db $out
SPLIT: c007 c007a 40 c007b 35 c007c 25
SPLIT: c023 c023a 3 c023b 1
EOT
  # The same job with c007's shares varying by region, and by region and
  # activity (the headers over COM, ACTS and REG take them).
  local reg_job=bench_${scale}_shares.txt ra_job=bench_${scale}_shares_ra.txt
  cp "$plain_job" "$reg_job"
  echo "SHARES: c007 bench_shares.csv" >>"$reg_job"
  awk 'BEGIN { print "REG,c007a,c007b,c007c"
               for (r = 1; r <= 140; ++r) printf "r%03d,%d,%d,%d\n", r, 20 + r % 41, 35, 5 + r % 23 }' \
    >bench_shares.csv
  cp "$plain_job" "$ra_job"
  echo "SHARES: c007 bench_shares_ra.csv" >>"$ra_job"
  awk 'BEGIN { print "REG,ACTS,c007a,c007b,c007c"
               for (r = 1; r <= 140; ++r)
                 for (a = 1; a <= 70; ++a)
                   printf "r%03d,a%03d,%d,%d,%d\n", r, a, 20 + (7 * r + a) % 41, 35, 5 + (r + 3 * a) % 23 }' \
    >bench_shares_ra.csv
  # Warm-up: the input into the page cache, and each job once, the plain
  # one last, which also gives the size of the output.
  cat "$db" >/dev/null
  local p progs=("$prog")
  [[ -z $base ]] || progs+=("$base")
  for p in "${progs[@]}"; do
    rm -f "$out"
    job=$ra_job
    if ! time_job "$p" || ! used_shares "REG\\*ACTS"; then
      echo "bench: $p failed the job with shares at scale $scale; see $dir/bench.log" >&2
      exit 1
    fi
  done
  rm -f "$out"
  job=$reg_job
  if ! time_job || ! used_shares REG; then
    echo "bench: the job with shares failed at scale $scale; see $dir/bench.log" >&2
    exit 1
  fi
  rm -f "$out"
  job=$plain_job
  if ! time_job || ! grep -q "finished OK" bench.log; then
    echo "bench: the job failed at scale $scale; see $dir/bench.log" >&2
    exit 1
  fi
  local in_bytes out_bytes in_cells out_cells
  in_bytes=$(stat -c %s "$db")
  out_bytes=$(stat -c %s "$out")
  in_cells=$(cells "$manifest" $com_in)
  out_cells=$(cells "$manifest" $com_out)
  # Direct I/O is refused by some file systems (tmpfs, for one).
  local direct=1
  dd if=/dev/zero of=floor.bin bs=1M count=1 oflag=direct status=none 2>/dev/null || direct=0
  rm -f floor.bin

  # Each run times, in this order: the floor with no output file (reading
  # the input, then writing the output's bytes, the write timed alone too);
  # the write again over the file just written; the floor with the write
  # bypassing the page cache; the job with no output file; the job again
  # over the output it just wrote; the jobs with shares by region and by
  # region and activity, each with no output file; with -b, the earlier
  # build on the plain job and on the job with shares by region and
  # activity.  Before each timed command a sync leaves no write-back
  # pending from the one before, so none pays for another's dirty pages;
  # the old file is still in the page cache but clean.  dd truncates the
  # old file as it opens it and the job renames its new output over the
  # old one: either way the old pages are freed by the command being timed.
  local i t0 t1 e u s m loads=()
  local floor_t=() job_t=() user_t=() sys_t=() rss=()
  local fw_e=() fw_u=() fw_s=() ow_e=() ow_u=() ow_s=()
  local dfloor_t=() dw_e=() dw_u=() dw_s=()
  local jo_t=() jo_u=() jo_s=() jo_rss=()
  local sh_t=() sh_u=() sh_s=() sh_rss=()
  local sa_t=() sa_u=() sa_s=() sa_rss=()
  local bj_t=() bj_u=() bj_s=() bj_rss=() ba_t=() ba_u=() ba_s=() ba_rss=()
  local pj_t=() pj_u=() pj_s=() pj_rss=()
  # The settings the job on the split's threads reads (XDG_CONFIG_HOME).
  local pool_cfg=$dir/pool-settings
  if [[ -n $pool ]]; then
    mkdir -p "$pool_cfg/Software/Quorvex"
    echo "$pool" >"$pool_cfg/Software/Quorvex/SplitThreads"
  fi
  for ((i = 0; i < runs; ++i)); do
    loads+=("$(load1)")
    rm -f floor.bin "$out"
    sync
    time_floor
    floor_t+=("$(seconds "$t0" "$t1")")
    fw_e+=("$e") fw_u+=("$u") fw_s+=("$s")
    sync
    write_floor
    read -r e u s <time.txt
    ow_e+=("$e") ow_u+=("$u") ow_s+=("$s")
    if ((direct)); then
      rm -f floor.bin
      sync
      time_floor direct
      dfloor_t+=("$(seconds "$t0" "$t1")")
      dw_e+=("$e") dw_u+=("$u") dw_s+=("$s")
    fi
    rm -f floor.bin
    sync
    job=$plain_job
    time_job
    job_t+=("$(seconds "$t0" "$t1")") user_t+=("$u") sys_t+=("$s") rss+=("$m")
    sync
    time_job
    jo_t+=("$(seconds "$t0" "$t1")") jo_u+=("$u") jo_s+=("$s") jo_rss+=("$m")
    if [[ -n $pool ]]; then
      rm -f "$out"
      sync
      XDG_CONFIG_HOME=$pool_cfg time_job
      pj_t+=("$(seconds "$t0" "$t1")") pj_u+=("$u") pj_s+=("$s") pj_rss+=("$m")
    fi
    rm -f "$out"
    sync
    job=$reg_job
    time_job
    sh_t+=("$(seconds "$t0" "$t1")") sh_u+=("$u") sh_s+=("$s") sh_rss+=("$m")
    rm -f "$out"
    sync
    job=$ra_job
    time_job
    sa_t+=("$(seconds "$t0" "$t1")") sa_u+=("$u") sa_s+=("$s") sa_rss+=("$m")
    if [[ -n $base ]]; then
      rm -f "$out"
      sync
      job=$plain_job
      time_job "$base"
      bj_t+=("$(seconds "$t0" "$t1")") bj_u+=("$u") bj_s+=("$s") bj_rss+=("$m")
      rm -f "$out"
      sync
      job=$ra_job
      time_job "$base"
      ba_t+=("$(seconds "$t0" "$t1")") ba_u+=("$u") ba_s+=("$s") ba_rss+=("$m")
    fi
    rm -f "$out"
  done
  loads+=("$(load1)")
  rm -f "$out" floor.bin time.txt

  local floor jobm floor_min job_min userm sysm cpu cpum
  floor=$(med "${floor_t[@]}")
  jobm=$(med "${job_t[@]}")
  floor_min=$(low "${floor_t[@]}")
  job_min=$(low "${job_t[@]}")
  userm=$(med "${user_t[@]}")
  sysm=$(med "${sys_t[@]}")
  cpu=$(pairwise + "${user_t[*]}" "${sys_t[*]}")
  cpum=$(median <<<"$cpu")
  per_cell=$(awk -v t="$jobm" -v c="$out_cells" 'BEGIN { printf "%.2f", t * 1e9 / c }')
  awk -v scale="$scale" -v ib="$in_bytes" -v ob="$out_bytes" -v ic="$in_cells" \
      -v oc="$out_cells" -v fl="$floor" -v jb="$jobm" -v fmin="$floor_min" -v jmin="$job_min" \
      -v us="$userm" -v sy="$sysm" -v cpu="$cpum" -v runs="$runs" -v pc="$per_cell" \
      -v rss_med="$(med "${rss[@]}")" -v rss_max="$(high "${rss[@]}")" \
      -v jobs="${job_t[*]}" -v floors="${floor_t[*]}" 'BEGIN {
    mb = 1048576
    printf "scale %d: input %.1f MB (%.1f M real cells), output %.1f MB (%.1f M real cells)\n",
      scale, ib / mb, ic / 1e6, ob / mb, oc / 1e6
    printf "  I/O floor, median of %d:   %7.3f s   (runs: %s)\n", runs, fl, floors
    printf "  whole job, median of %d:   %7.3f s   (runs: %s; user %.2f s, sys %.2f s)\n",
      runs, jb, jobs, us, sy
    printf "  job CPU (user + sys):     %7.2f s   (%.2f s per GB of output)\n",
      cpu, cpu * 1024 * mb / ob
    printf "  job / floor:              %7.2f       (target 1.5 or less; fastest runs: %.3f / %.3f = %.2f)\n",
      (fl > 0 ? jb / fl : 0), jmin, fmin, (fmin > 0 ? jmin / fmin : 0)
    printf "  peak resident memory:     %7.1f MB  (median; largest run %.1f MB; target 64 MB)\n",
      rss_med / 1024, rss_max / 1024
    printf "  time per output cell:     %7.2f ns\n", pc
  }'
  if ((direct)); then
    local dfloor dfloor_min
    dfloor=$(med "${dfloor_t[@]}")
    dfloor_min=$(low "${dfloor_t[@]}")
    awk -v runs="$runs" -v fl="$dfloor" -v floors="${dfloor_t[*]}" -v jb="$jobm" \
        -v fmin="$dfloor_min" -v jmin="$job_min" 'BEGIN {
      printf "  direct floor, median of %d: %6.3f s   (runs: %s)\n", runs, fl, floors
      printf "  job / direct floor:       %7.2f       (fastest runs: %.3f / %.3f = %.2f; target 1.1 or less)\n",
        (fl > 0 ? jb / fl : 0), jmin, fmin, (fmin > 0 ? jmin / fmin : 0)
    }'
  else
    echo "  direct floor:             not measured: $dir refuses direct I/O"
  fi
  # Where the time goes, with and without an old output to replace.
  printf '  medians of %d, in s:               wall     user      sys      cpu   cpu/GB\n' "$runs"
  time_row "job, fresh output" "${job_t[*]}" "${user_t[*]}" "${sys_t[*]}"
  time_row "job, over old output" "${jo_t[*]}" "${jo_u[*]}" "${jo_s[*]}"
  if [[ -n $pool ]]; then
    time_row "job, split threads $pool" "${pj_t[*]}" "${pj_u[*]}" "${pj_s[*]}"
  fi
  time_row "job, shares by REG" "${sh_t[*]}" "${sh_u[*]}" "${sh_s[*]}"
  time_row "job, shares by REG*ACTS" "${sa_t[*]}" "${sa_u[*]}" "${sa_s[*]}"
  if [[ -n $base ]]; then
    time_row "earlier build: job" "${bj_t[*]}" "${bj_u[*]}" "${bj_s[*]}"
    time_row "earlier build: shares by REG*ACTS" "${ba_t[*]}" "${ba_u[*]}" "${ba_s[*]}"
  fi
  time_row "floor write, fresh output" "${fw_e[*]}" "${fw_u[*]}" "${fw_s[*]}"
  time_row "floor write, over old output" "${ow_e[*]}" "${ow_u[*]}" "${ow_s[*]}"
  if ((direct)); then
    time_row "floor write, direct" "${dw_e[*]}" "${dw_u[*]}" "${dw_s[*]}"
  fi
  awk -v r="$(high "${jo_rss[@]}")" \
    'BEGIN { printf "  peak resident memory over old output: %.1f MB (largest run)\n", r / 1024 }'
  awk -v a="$(med "${sh_t[@]}")" -v b="$jobm" \
    'BEGIN { printf "  job with shares by REG / job, wall: %5.2f\n", a / b }'
  # The job with shares against the plain job, and this build against the
  # earlier one, each a median of the ratios (or differences) of the runs.
  local sa_cpu bj_cpu ba_cpu
  sa_cpu=$(pairwise + "${sa_u[*]}" "${sa_s[*]}")
  awk -v r="$(pairwise / "$sa_cpu" "$cpu" | median)" \
      -v d="$(pairwise - "${sa_rss[*]}" "${rss[*]}" | median)" \
      -v m="$(med "${sa_rss[@]}")" 'BEGIN {
    printf "  shares by REG*ACTS / job: CPU %.2f (target 1.1 or less); peak memory %.1f MB, %+.1f MB (target 16 MB or less)\n",
      r, m / 1024, d
  }'
  if [[ -n $pool ]]; then
    local pj_cpu
    pj_cpu=$(pairwise + "${pj_u[*]}" "${pj_s[*]}")
    awk -v r="$(pairwise / "$pj_cpu" "$cpu" | median)" -v w="$(pairwise / "${pj_t[*]}" "${job_t[*]}" | median)" \
        -v f="$(low "${pj_t[@]}")" -v j="$job_min" -v m="$(high "${pj_rss[@]}")" \
        -v d="$(pairwise - "${pj_rss[*]}" "${rss[*]}" | median)" 'BEGIN {
      printf "  split threads / job: CPU %.2f, wall %.2f, fastest %.3f / %.3f s; peak memory %.1f MB (largest run), %+.1f MB\n",
        r, w, f, j, m / 1024, d
    }'
  fi
  if [[ -n $base ]]; then
    bj_cpu=$(pairwise + "${bj_u[*]}" "${bj_s[*]}")
    ba_cpu=$(pairwise + "${ba_u[*]}" "${ba_s[*]}")
    awk -v r="$(pairwise / "$cpu" "$bj_cpu" | median)" -v w="$(pairwise / "${job_t[*]}" "${bj_t[*]}" | median)" \
        -v d="$(pairwise - "${rss[*]}" "${bj_rss[*]}" | median)" 'BEGIN {
      printf "  this build / earlier, job: CPU %.2f, wall %.2f, peak memory %+.1f MB\n", r, w, d
    }'
    awk -v r="$(pairwise / "$sa_cpu" "$ba_cpu" | median)" \
        -v d="$(pairwise - "${sa_rss[*]}" "${ba_rss[*]}" | median)" \
        -v e="$(pairwise / "$ba_cpu" "$bj_cpu" | median)" \
        -v em="$(pairwise - "${ba_rss[*]}" "${bj_rss[*]}" | median)" 'BEGIN {
      printf "  this build / earlier, shares by REG*ACTS: CPU %.2f, peak memory %+.1f MB\n", r, d
      printf "  earlier build, shares by REG*ACTS / job: CPU %.2f, peak memory %+.1f MB\n", e, em
    }'
  fi
  echo "  load average (1 min) before each run and at the end: ${loads[*]}"
}

# Check the disk for the whole plan before spending time on it: every
# database still to be made, and room to work on the largest scale.
plan_mb=0
big=0
for s in "$small" "$large" "$huge"; do
  ((s > 0)) || continue
  ((s > big)) && big=$s
  have_db "$s" || plan_mb=$((plan_mb + s * 57))
done
plan_mb=$((plan_mb + $(need_mb "$big" 1)))
if (($(free_mb) < plan_mb)); then
  echo "bench: these scales need about $plan_mb MB free in $dir; $(free_mb) MB are" >&2
  exit 1
fi

echo "Scindor benchmark: $(nproc) processors${cpus:+ (timed on $cpus)}, $runs runs per figure, folder $dir"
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
    "$dir"/bench_shares.csv "$dir"/bench_shares_ra.csv
fi
