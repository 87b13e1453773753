#!/usr/bin/env bash
# Builds the Debian package scindor_<version>_<arch>.deb with CPack: both
# programs, their manual pages, the README and LICENSE, and the Python
# module for Debian's python3.  Prints the path of the package.
#
#   scripts/make-deb.sh                      a Release build in build/deb,
#                                            the package beside it
#   scripts/make-deb.sh BUILD [OUTDIR]       from the build BUILD (made when
#                                            missing), the package in OUTDIR
#                                            (BUILD by default)
#
# The build must be a Release build without the sanitizers and with the
# Python module (python3-dev and pybind11-dev installed); the package's
# dependencies are found with dpkg-shlibdeps (dpkg-dev).  The build runs as
# many jobs as there are processors, or CMAKE_BUILD_PARALLEL_LEVEL.
# Install the package with `sudo apt install ./scindor_<version>_<arch>.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/deb}
out=${2:-$build}

fail() {
  echo "make-deb: $*" >&2
  exit 1
}

command -v dpkg-shlibdeps >/dev/null 2>&1 ||
  fail "dpkg-shlibdeps is missing (install dpkg-dev)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSCINDOR_BUILD_TESTS=OFF \
    >/dev/null
fi
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
[ "$(cached CMAKE_BUILD_TYPE)" = Release ] ||
  fail "$build is a $(cached CMAKE_BUILD_TYPE) build; the package is made from a Release build"
[ "$(cached SCINDOR_SANITIZE)" != ON ] ||
  fail "$build is built with the sanitizers; the package is made without them"
[ -f "$build/CPackConfig.cmake" ] ||
  fail "$build has no Python module (install python3-dev and pybind11-dev, then configure again); the package needs it"

cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}" \
  --target scindor hartool _scindor scindor_man_pages
mkdir -p "$out"
out=$(cd "$out" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$log" 2>&1; then
  cat "$log" >&2
  fail "cpack failed"
fi
# CPack names the file itself; the name is read back from its report.
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$log")
[ -f "$deb" ] || {
  cat "$log" >&2
  fail "no package found in cpack's output"
}
rm -rf "$out/_CPack_Packages"
echo "$deb"
