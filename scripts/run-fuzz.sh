#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them.  Fails when any target finds
# anything; the input is left in build/fuzz/findings.
#
# What fuzzing has learnt is kept in the repository: fuzz/corpus/<target>
# holds a minimized corpus per target (inputs that each reach coverage no
# other input does), fuzz/regressions/<target> every earlier finding.
#
#   scripts/run-fuzz.sh [TARGET...]
#       The bounded run (CI): replays fuzz/regressions and fuzz/corpus, then
#       fuzzes each target for 60 seconds (FUZZ_SECONDS) from a copy of
#       fuzz/corpus in build/fuzz/corpus, with seed files made by the
#       project's own writer.  The repository is left as it was.
#   scripts/run-fuzz.sh --campaign [TARGET...]
#       A long campaign: the same, every target at once, for an hour each
#       (FUZZ_SECONDS), then what the campaign found that reaches new
#       coverage is merged into fuzz/corpus/<target> (commit it).  Logs and
#       libFuzzer's final figures are in build/fuzz/findings/<target>.log.
#       On a busy machine, give slow inputs more than the 20 seconds after
#       which an input counts as hanging (FUZZ_TIMEOUT).
#   scripts/run-fuzz.sh --merge DIR [TARGET...]
#       Merges the inputs of DIR/<target> that reach new coverage into
#       fuzz/corpus/<target> (libFuzzer's -merge=1), without fuzzing.
#
# TARGET is readhar (the whole-file reader), instructions, run (a whole
# run), lazy (the lazy reader of hartool and the Python module), lazy_whole
# (the lazy reader against the whole-file reader), stream (the windowed
# value reader against the lazy reader's whole header), shares (the shares
# file reader) or check (the check of a fixed job's output); all of them
# when none is named.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=ci
merge_from=""
case "${1:-}" in
  --campaign) mode=campaign; shift ;;
  --merge)
    mode=merge
    merge_from=${2:?"run-fuzz: --merge needs a folder"}
    shift 2
    ;;
  -h | --help)
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
    exit 0
    ;;
  -*) echo "run-fuzz: unknown option $1 (see --help)" >&2; exit 2 ;;
esac
default_seconds=60
[ "$mode" = campaign ] && default_seconds=3600
seconds=${FUZZ_SECONDS:-$default_seconds}
timeout=${FUZZ_TIMEOUT:-20}
targets=("$@")
named=1
if [ ${#targets[@]} -eq 0 ]; then
  named=0
  targets=(readhar instructions run lazy lazy_whole stream shares check)
fi
for t in "${targets[@]}"; do
  case "$t" in
    readhar | instructions | run | lazy | lazy_whole | stream | shares | check) ;;
    *)
      echo "run-fuzz: no target $t (readhar, instructions, run, lazy, lazy_whole, stream, shares, check)" >&2
      exit 2
      ;;
  esac
done
build=build/fuzz

# clang with its libFuzzer runtime; installed from Debian's packages when
# missing and we may (CI runs as root).
cxx=""
probe() {
  local dir
  dir=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$dir/t.cc"
  local ok=1
  if "$1" -fsanitize=fuzzer,address,undefined "$dir/t.cc" -o "$dir/t" >/dev/null 2>&1; then
    ok=0
  fi
  rm -rf "$dir"
  return $ok
}
find_cxx() {
  for c in clang++ clang++-14; do
    if command -v "$c" >/dev/null 2>&1 && probe "$c"; then
      cxx=$(command -v "$c")
      return 0
    fi
  done
  return 1
}
if ! find_cxx; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "run-fuzz: installing clang and its libFuzzer runtime"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      clang-14 libclang-rt-14-dev >/dev/null
  fi
  find_cxx || { echo "run-fuzz: no clang++ with libFuzzer found" >&2; exit 1; }
fi

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

dict_of() {
  case "$1" in
    instructions) echo fuzz/instructions.dict ;;
    shares) echo fuzz/shares.dict ;;
    *) echo fuzz/har.dict ;;
  esac
}

# Merges the inputs of the folders after the first that reach coverage the
# repository's corpus of target $1 does not into it.
merge_into_repo() {
  local t=$1
  shift
  mkdir -p "fuzz/corpus/$t"
  local before after
  before=$(find "fuzz/corpus/$t" -type f | wc -l)
  "$build/fuzz_$t" -merge=1 -timeout=60 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$root/$build/findings/$t-merge-" "fuzz/corpus/$t" "$@" >"$build/findings/$t-merge.log" 2>&1 || {
    echo "run-fuzz: $t: merging into fuzz/corpus failed; see $build/findings/$t-merge.log" >&2
    return 1
  }
  after=$(find "fuzz/corpus/$t" -type f | wc -l)
  echo "run-fuzz: $t: fuzz/corpus/$t has $after inputs ($((after - before)) new)"
}

mkdir -p "$build/findings"
if [ "$mode" = merge ]; then
  for t in "${targets[@]}"; do
    if [ ! -d "$merge_from/$t" ]; then
      # Every target by default: a folder holding some of them is merged.
      if [ "$named" = 1 ]; then
        echo "run-fuzz: no folder $merge_from/$t" >&2
        exit 1
      fi
      echo "run-fuzz: $t: no folder $merge_from/$t, nothing to merge"
      continue
    fi
    merge_into_repo "$t" "$merge_from/$t"
  done
  exit 0
fi

rm -rf "$build/seeds" "$build/corpus" "$build/findings"
mkdir -p "$build/findings"
for t in readhar instructions run lazy lazy_whole stream shares check; do
  mkdir -p "$build/seeds/$t" "$build/corpus/$t"
done
"$build/make_seeds" "$build/seeds"

# Earlier findings and the kept corpus first: each input must pass as it
# is (-runs=0 runs every input once and fuzzes nothing).
replay() {
  local t=$1
  local bin="$build/fuzz_$t"
  local inputs=()
  shopt -s nullglob
  inputs=(fuzz/regressions/"$t"/*)
  shopt -u nullglob
  local log="$build/findings/$t-replay.log"
  : >"$log"
  # Slow inputs are noted in the build folder, never in the repository.
  local keep="-artifact_prefix=$root/$build/findings/$t-replay-"
  if [ ${#inputs[@]} -gt 0 ] &&
     ! "$bin" "$keep" -timeout=60 -rss_limit_mb=2048 "${inputs[@]}" >>"$log" 2>&1; then
    echo "run-fuzz: $t: a kept regression input fails again:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  if [ -d "fuzz/corpus/$t" ] &&
     ! "$bin" "$keep" -runs=0 -timeout=60 -rss_limit_mb=2048 -max_len=8192 \
       "fuzz/corpus/$t" >>"$log" 2>&1; then
    echo "run-fuzz: $t: an input of fuzz/corpus/$t fails:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}

# Fuzzes target $1 for $seconds from the copy of its corpus and the seeds;
# what it adds goes into the copy.  The exit status is libFuzzer's.
fuzz_one() {
  local t=$1
  if [ -d "fuzz/corpus/$t" ]; then cp -r "fuzz/corpus/$t/." "$build/corpus/$t/"; fi
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
    -max_len=8192 -dict="$(dict_of "$t")" -print_final_stats=1 \
    -artifact_prefix="$root/$build/findings/$t-" \
    "$build/corpus/$t" "$build/seeds/$t" >"$build/findings/$t.log" 2>&1
}

# One line of figures from libFuzzer's log of target $1: executions, and
# the coverage (cov: edges, ft: features) of its last status line.
figures() {
  local log="$build/findings/$1.log" runs cov
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
  echo "${runs:-?} executions, ${cov:-no coverage figures}"
}

failed=0
summary=""
ready=()
for t in "${targets[@]}"; do
  if replay "$t"; then
    ready+=("$t")
  else
    failed=1
    summary+="  $t: kept inputs FAIL (see $build/findings/$t-replay.log)"$'\n'
  fi
done

declare -A status=()
if [ "$mode" = campaign ]; then
  declare -A pids=()
  for t in "${ready[@]}"; do
    fuzz_one "$t" &
    pids[$t]=$!
  done
  for t in "${ready[@]}"; do
    s=0
    wait "${pids[$t]}" || s=$?
    status[$t]=$s
  done
else
  for t in "${ready[@]}"; do
    s=0
    fuzz_one "$t" || s=$?
    status[$t]=$s
  done
fi

for t in "${ready[@]}"; do
  if [ "${status[$t]}" -ne 0 ]; then
    echo "run-fuzz: $t found a problem (exit status ${status[$t]}):" >&2
    grep -v '^#[0-9]' "$build/findings/$t.log" | tail -n 60 >&2
    ls "$build/findings/$t-"* 2>/dev/null >&2 || true
    failed=1
    summary+="  $t: FINDING after $(figures "$t")"$'\n'
    continue
  fi
  summary+="  $t: $(figures "$t") in ${seconds} s, nothing found"$'\n'
  if [ "$mode" = campaign ]; then
    merge_into_repo "$t" "$build/corpus/$t" || failed=1
  fi
done

echo "run-fuzz: summary"
printf '%s' "$summary"
exit "$failed"
