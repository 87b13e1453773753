#!/usr/bin/env bash
# Builds the program (Release), makes the small demo input files with the
# project's own writer, and runs the program on the demo instruction file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc 2>/dev/null || echo 2)" --target scindor make_demo
cd demo
../build/release/tools/make_demo .
../build/release/app/scindor demo.txt
