#!/usr/bin/env bash
# Times what looks at a job's result beside the job itself, on the
# benchmark database (tools/make_bench_db): `hartool check` and `hartool
# report` of the job, `hartool diff` of the output and a copy of it beside
# `cat` of the two, and `hartool list` of the output.  check runs right
# after the job, which writes its output past the page cache, so that it
# reads the output from the disk; recheck runs it again at once, with the
# output in the page cache, as report does.  Every figure is the
# median of RUNS rounds; in each round the commands run one after the
# other, so that the job and what is set against it share one window.  For
# each command it gives the wall time, the CPU time (user + system), the
# ratio of its wall time to the job's (diff: to cat's), and its peak
# resident memory.
#
# Usage: scripts/bench-check.sh [-n RUNS] [-d DIR] [-p BUILD] [-b BUILD] [-f]
#                               [SCALE]
#   SCALE   database scale, about 57 MB of input a unit (default 20: 1.1 GB)
#   -n RUNS rounds (default 3)
#   -d DIR  folder for the database and outputs (default
#           $SCINDOR_BENCH_DIR or /tmp/scindor-bench); never the repository
#   -p BUILD  time the programs of this build folder as they are (an
#           earlier build, for figures before a change); nothing is built
#   -b BUILD  an earlier build folder whose programs are timed too, in the
#           same rounds (each round runs both, one after the other)
#   -f      make the database again even when present
# The programs are built (Release) in $SCINDOR_BENCH_BUILD (default
# build/release).  Needs /usr/bin/time.  MB are 2^20 bytes.
. "$(dirname "$0")/bench-lib.sh"

runs=3
dir=${SCINDOR_BENCH_DIR:-/tmp/scindor-bench}
build=${SCINDOR_BENCH_BUILD:-build/release}
fresh=0
prebuilt=
before=
while getopts "n:d:p:b:f" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    p) prebuilt=$OPTARG ;;
    b) before=$(cd "$OPTARG" && pwd) ;;
    f) fresh=1 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
scale=${1:-20}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
case "$dir/" in
  "$root"/*) echo "bench-check: $dir is inside the repository" >&2; exit 2 ;;
esac

if [[ -n $prebuilt ]]; then
  build=$(cd "$prebuilt" && pwd)
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target scindor hartool make_bench_db >/dev/null
  build=$root/$build
fi
gen=$build/tools/make_bench_db
builds=("$build")
[[ -n $before ]] && builds=("$before" "$build")

cd "$dir"
db=bench_$scale.har
if [[ $fresh = 1 || ! -s $db ]]; then
  "$gen" "$db.part" "$scale" >/dev/null
  mv "$db.part" "$db"
fi
job=check_$scale.txt
out=check_${scale}_out.har
cat >"$job" <<EOF
! Benchmark job: two commodities split, default action split.
FILE: bench S $db $out
SPLIT: c007 c007a 40 c007b 35 c007c 25
SPLIT: c023 c023a 3 c023b 1
EOF
"$build/app/scindor" "$job" >/dev/null
cp "$out" copy.har

# Runs a command ($2...) named $1, noting wall seconds and peak KB; a
# status of 1 (a difference found) counts as done.
timed() {
  local name=$1
  shift
  local s=0
  /usr/bin/time -f "%e %M %U %S" -o time.txt "$@" >/dev/null 2>&1 || s=$?
  if ((s > 1)); then
    echo "bench-check: $name failed (status $s)" >&2
    exit 1
  fi
  read -r wall kb user sys <time.txt
  echo "$wall" >>"wall_$name.txt"
  echo "$kb" >>"mem_$name.txt"
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f\n", u + s }' >>"cpu_$name.txt"
}

rm -f wall_*.txt mem_*.txt cpu_*.txt
for ((r = 1; r <= runs; ++r)); do
  for b in "${!builds[@]}"; do
    prog=${builds[$b]}/app/scindor
    tool=${builds[$b]}/hartool/hartool
    timed "job$b" "$prog" "$job"
    timed "check$b" "$tool" check "$job"
    timed "recheck$b" "$tool" check "$job"
    timed "report$b" "$tool" report "$job" -o report.html
    timed "diff$b" "$tool" diff "$out" copy.har
    timed "cat$b" sh -c "cat '$out' copy.har >/dev/null"
    timed "list$b" "$tool" list "$out"
  done
done

in_mb=$(($(stat -L -c %s "$db") / 1048576))
out_mb=$(($(stat -c %s "$out") / 1048576))
echo "bench-check: scale $scale ($in_mb MB in, $out_mb MB out), medians of $runs rounds"
for b in "${!builds[@]}"; do
  echo "  ${builds[$b]}:"
  job_wall=$(median <"wall_job$b.txt")
  cat_wall=$(median <"wall_cat$b.txt")
  for name in job check recheck report diff cat list; do
    wall=$(median <"wall_$name$b.txt")
    cpu=$(median <"cpu_$name$b.txt")
    mb=$(($(median <"mem_$name$b.txt") / 1024))
    ratio=""
    case $name in
      check | recheck | report | list) ratio=$(awk -v a="$wall" -v b="$job_wall" 'BEGIN { printf "%.2f x job", a / b }') ;;
      diff) ratio=$(awk -v a="$wall" -v b="$cat_wall" 'BEGIN { printf "%.2f x cat", a / b }') ;;
    esac
    printf '    %-7s %8.2f s  %6.2f s CPU  %6d MB peak  %s\n' "$name" "$wall" "$cpu" "$mb" "$ratio"
  done
done
rm -f "$out" copy.har report.html time.txt wall_*.txt mem_*.txt cpu_*.txt "$job"
