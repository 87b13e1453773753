#!/usr/bin/env bash
# Builds both programs (Release), makes the small demo input files with the
# project's own writer, runs the demo job and checks its outputs with
# hartool.  Everything it writes stays in demo/ (and build/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc 2>/dev/null || echo 2)" \
  --target scindor hartool make_demo
cd demo
../build/release/tools/make_demo .
../build/release/app/scindor demo.txt
echo
echo "$ hartool check demo.txt"
../build/release/hartool/hartool check demo.txt
