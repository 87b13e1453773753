#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays every earlier finding kept in
# fuzz/regressions, then fuzzes each target for a bounded time from seed
# files made by the project's own writer.  Fails when any target finds
# anything; the input is left in build/fuzz/findings.
#
#   scripts/run-fuzz.sh                 60 seconds per target
#   FUZZ_SECONDS=600 scripts/run-fuzz.sh
#   scripts/run-fuzz.sh readhar run     only these targets
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(readhar instructions run)
fi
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

rm -rf "$build/seeds" "$build/findings"
mkdir -p "$build/findings"
for t in readhar instructions run; do mkdir -p "$build/seeds/$t" "$build/corpus/$t"; done
"$build/make_seeds" "$build/seeds"

failed=0
summary=""
for t in "${targets[@]}"; do
  bin="$build/fuzz_$t"
  dict=fuzz/har.dict
  [ "$t" = instructions ] && dict=fuzz/instructions.dict

  # Earlier findings first: each must now pass.
  shopt -s nullglob
  old=(fuzz/regressions/"$t"/*)
  shopt -u nullglob
  if [ ${#old[@]} -gt 0 ]; then
    if ! "$bin" -timeout=60 "${old[@]}" >"$build/findings/$t-regressions.log" 2>&1; then
      echo "run-fuzz: $t: a kept regression input fails again:" >&2
      tail -n 40 "$build/findings/$t-regressions.log" >&2
      failed=1
      summary+="  $t: regression inputs FAIL"$'\n'
      continue
    fi
  fi

  log="$build/findings/$t.log"
  status=0
  "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=8192 -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$root/$build/findings/$t-" \
    "$build/corpus/$t" "$build/seeds/$t" >"$log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  if [ "$status" -ne 0 ]; then
    echo "run-fuzz: $t found a problem (exit status $status):" >&2
    grep -v '^#[0-9]' "$log" | tail -n 60 >&2
    ls "$build/findings/$t-"* 2>/dev/null >&2 || true
    failed=1
    summary+="  $t: FINDING after ${runs:-?} executions"$'\n'
  else
    summary+="  $t: ${runs:-?} executions in ${seconds} s, nothing found"$'\n'
  fi
done

echo "run-fuzz: summary"
printf '%s' "$summary"
exit "$failed"
