#!/usr/bin/env bash
# Times reading every header's values of the benchmark database with the
# Python module (python/bench/bench_read.py, which walks the file header by
# header), against reading the file once (cat to /dev/null) and
# against a straightforward reader in pure Python with numpy
# (python/bench/plain_reader.py), and gives the module's peak memory
# against the largest header's values plus 64 MB, and the page faults of
# its runs (minor faults, a large page counting once: the pages of the
# values' block first touched, and the interpreter's own).  The file is
# read from the page cache (one cat first).  Also: the peak memory of
# writing a copy of the database with scindor.write from a generator, and
# the share of the file's pages that a listing (hartool list,
# scindor.open) brings into the page cache when it starts with none
# (fincore).
#
# Usage: scripts/bench-python.sh [-n RUNS] [-p RUNS] [-d DIR] [SCALE]
#   SCALE     database scale, about 52 MB a unit (default 20: about 1 GB)
#   -n RUNS   timed runs of cat and of the module (default 5)
#   -p RUNS   timed runs of the pure-Python reader (default 3)
#   -d DIR    folder for the database (default $SCINDOR_BENCH_DIR or
#             /tmp/scindor-bench); never the repository
# The module and the generator are built (Release) in $SCINDOR_BENCH_BUILD
# (default build/release).  Needs Debian's python3 with numpy and
# pybind11-dev (scripts/install-deps.sh installs them when missing) and
# /usr/bin/time.  The machine's load changes wall times a great deal: the
# processor time (user and system) of each reader is given beside them.
. "$(dirname "$0")/bench-lib.sh"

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
cmake --build "$build" -j2 --target _scindor make_bench_db hartool >/dev/null
export PYTHONPATH=$build/python

db=$dir/bench_$scale.har
if [[ ! -s $db || ! -s $dir/bench_$scale.manifest ]]; then
  "$build/tools/make_bench_db" "$db.part" "$scale" >"$dir/bench_$scale.manifest.part"
  mv "$dir/bench_$scale.manifest.part" "$dir/bench_$scale.manifest"
  mv "$db.part" "$db"
fi

load1() { awk '{ print $1 }' /proc/loadavg; }

cat "$db" >/dev/null
bench=python/bench/bench_read.py
cat_t=() cat_c=() mod_t=() mod_c=() mod_f=() plain_t=() plain_c=() loads=()
peak=0 largest=0 headers=0
for ((i = 0; i < runs; ++i)); do
  loads+=("$(load1)")
  /usr/bin/time -f "%e %U %S" -o "$dir/time.txt" cat "$db" >/dev/null
  read -r e u s <"$dir/time.txt"
  cat_t+=("$e")
  cat_c+=("$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }')")
  /usr/bin/time -f "%R" -o "$dir/faults.txt" \
    "$python" "$bench" module "$db" >"$dir/module.txt"
  read -r e c p l h <"$dir/module.txt"
  mod_t+=("$e") mod_c+=("$c") mod_f+=("$(cat "$dir/faults.txt")")
  ((p > peak)) && peak=$p
  largest=$l headers=$h
done
# Writing a copy of the database header by header (scindor.write from a
# generator), once: its peak memory against the largest header's.
read -r wt _ wpeak _ _ < <("$python" "$bench" write "$db" "$dir/copy.har")
rm -f "$dir/copy.har"
# The share of the file's pages a listing brings into the page cache when
# it starts with none of them (the file's pages are dropped from the cache
# first; fincore counts them after).
evict() { "$python" -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$1"; }
cached() { fincore -nb -o PAGES "$1" | awk '{ print $1 }'; }
pages=$(( ($(stat -L -c %s "$db") + 4095) / 4096 ))
evict "$db"; "$build/hartool/hartool" list "$db" >/dev/null
list_pages=$(cached "$db")
evict "$db"; "$python" -c 'import sys, scindor
with scindor.open(sys.argv[1]) as f: f.names' "$db"
open_pages=$(cached "$db")
cat "$db" >/dev/null
for ((i = 0; i < plain_runs; ++i)); do
  read -r e c _ _ _ < <("$python" "$bench" plain "$db")
  plain_t+=("$e") plain_c+=("$c")
done
loads+=("$(load1)")
rm -f "$dir/time.txt" "$dir/faults.txt" "$dir/module.txt"

med() { printf '%s\n' "$@" | median; }
awk -v size="$(stat -L -c %s "$db")" \
    -v ct="$(med "${cat_t[@]}")" -v cc="$(med "${cat_c[@]}")" \
    -v mt="$(med "${mod_t[@]}")" -v mc="$(med "${mod_c[@]}")" \
    -v mf="$(med "${mod_f[@]}")" \
    -v pt="$(med "${plain_t[@]}")" -v pc="$(med "${plain_c[@]}")" \
    -v peak="$peak" -v largest="$largest" -v headers="$headers" \
    -v wt="$wt" -v wpeak="$wpeak" -v pages="$pages" -v lp="$list_pages" \
    -v op="$open_pages" \
    -v runs="$runs" -v pruns="$plain_runs" -v cats="${cat_t[*]}" \
    -v mods="${mod_t[*]}" -v plains="${plain_t[*]}" 'BEGIN {
  mb = 1048576
  printf "Python module benchmark: %.1f MB, %d headers, largest header %.1f MB\n",
    size / mb, headers, largest / mb
  printf "  medians, in s:                       wall   processor\n"
  printf "    cat to /dev/null (%d runs):       %7.3f  %7.3f\n", runs, ct, cc
  printf "    module, every header (%d runs):   %7.3f  %7.3f\n", runs, mt, mc
  printf "    plain numpy reader (%d runs):     %7.3f  %7.3f\n", pruns, pt, pc
  printf "  runs, wall: cat %s; module %s; plain %s\n", cats, mods, plains
  printf "  module / cat:            %6.2f wall, %6.2f processor (target 2.5 or less)\n",
    mt / ct, mc / cc
  printf "  plain reader / module:   %6.2f wall, %6.2f processor (target 5 or more)\n",
    pt / mt, pc / mc
  printf "  module page faults (median): %d\n", mf
  printf "  module peak resident memory: %.1f MB (largest run; target largest header + 64 MB = %.1f MB)\n",
    peak / 1024, largest / mb + 64
  printf "  scindor.write of a copy, header by header: %.3f s, peak %.1f MB (target %.1f MB)\n",
    wt, wpeak / 1024, largest / mb + 64
  printf "  pages in the page cache after a listing from none: hartool list %.1f %%, scindor.open %.1f %% of %d (target 5 %%)\n",
    100 * lp / pages, 100 * op / pages, pages
}'
echo "  load average (1 min) before each run and at the end: ${loads[*]}"
