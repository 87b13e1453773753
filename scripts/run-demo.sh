#!/usr/bin/env bash
# Builds the program (Release) and runs it on the bundled demo.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc 2>/dev/null || echo 2)" --target scindor
cd demo
../build/release/app/scindor demo.txt
