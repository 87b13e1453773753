#!/usr/bin/env bash
# Times listing the benchmark database, from a cold page cache (the file's
# pages dropped first) and from a warm one, with hartool list and with the
# Python module (scindor.open and its names), and gives the share of the
# file's pages in the page cache after each cold listing (fincore).  With
# -b a second build is timed the same way, run by run in turn with this
# one, so that both see the same machine.
#
# Usage: scripts/bench-listing.sh [-n RUNS] [-d DIR] [-b BUILD] [SCALE]
#   SCALE     database scale, about 52 MB a unit (default 20: about 1 GB)
#   -n RUNS   runs of each listing (default 5); medians are given
#   -d DIR    folder for the database (default $SCINDOR_BENCH_DIR or
#             /tmp/scindor-bench); never the repository
#   -b BUILD  a second build folder (with hartool/hartool and, if built,
#             python/) to compare with
# This build is $SCINDOR_BENCH_BUILD (default build/release).  Needs
# Debian's python3 and fincore (util-linux).
. "$(dirname "$0")/bench-lib.sh"

runs=5
dir=${SCINDOR_BENCH_DIR:-/tmp/scindor-bench}
build=${SCINDOR_BENCH_BUILD:-build/release}
other=
while getopts "n:d:b:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    b) other=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
scale=${1:-20}
if ! [[ $runs =~ ^[1-9][0-9]*$ && $scale =~ ^[1-9][0-9]*$ ]]; then usage; fi
[[ $build = /* ]] || build=$root/$build
[[ -z $other || $other = /* ]] || other=$root/$other
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
case "$dir/" in
  "$root"/build*/*) ;;
  "$root"/*) echo "bench-listing: $dir is inside the repository" >&2; exit 2 ;;
esac

python=/usr/bin/python3
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target make_bench_db hartool >/dev/null
cmake --build "$build" -j2 --target _scindor >/dev/null 2>&1 || true

db=$dir/bench_$scale.har
if [[ ! -s $db || ! -s $dir/bench_$scale.manifest ]]; then
  "$build/tools/make_bench_db" "$db.part" "$scale" >"$dir/bench_$scale.manifest.part"
  mv "$dir/bench_$scale.manifest.part" "$dir/bench_$scale.manifest"
  mv "$db.part" "$db"
fi
pages=$(( ($(stat -c %s "$db") + 4095) / 4096 ))

evict() { "$python" -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$db"; }
cached() { fincore -nb -o PAGES "$db" | awk '{ print $1 }'; }

# One listing by build $1 with tool $2 (list or open); prints its wall time
# in seconds (the clock read just before and just after).
listing() {
  local t0 t1
  t0=$(date +%s%N)
  if [[ $2 = list ]]; then
    "$1/hartool/hartool" list "$db" >/dev/null
  else
    PYTHONPATH=$1/python "$python" -c 'import sys, scindor
with scindor.open(sys.argv[1]) as f: f.names' "$db"
  fi
  t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.4f", d / 1e9 }'
}

builds=("$build")
[[ -n $other ]] && builds+=("$other")
declare -A cold warm share
for ((i = 0; i < runs; ++i)); do
  for tool in list open; do
    for b in "${builds[@]}"; do
      [[ $tool = open && ! -d $b/python/scindor ]] && continue
      [[ $tool = open ]] && ! ls "$b"/python/scindor/_scindor*.so >/dev/null 2>&1 && continue
      key="$b $tool"
      evict
      cold[$key]+="$(listing "$b" "$tool") "
      share[$key]+="$(awk -v c="$(cached)" -v p="$pages" 'BEGIN { printf "%.2f", 100 * c / p }') "
      warm[$key]+="$(listing "$b" "$tool") "
    done
  done
done

med() { printf '%s\n' $1 | median; }
printf 'Listing benchmark: %s, %d pages, %d runs each (medians)\n' "$db" "$pages" "$runs"
printf '  %-50s %8s %8s %8s\n' "build, listing" "cold s" "warm s" "cached %"
for b in "${builds[@]}"; do
  for tool in list open; do
    key="$b $tool"
    [[ -z ${cold[$key]:-} ]] && continue
    name=$([[ $tool = list ]] && echo "hartool list" || echo "scindor.open + names")
    printf '  %-50s %8s %8s %8s\n' "${b/#$root\//} $name" \
      "$(med "${cold[$key]}")" "$(med "${warm[$key]}")" "$(med "${share[$key]}")"
    printf '      cold runs: %s\n' "${cold[$key]}"
  done
done
echo "  target: at most 5 % of the file's pages cached after a cold listing"
