#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build-bench/) and runs them; any
# arguments go to vu_bench (see bench/bench.cpp), e.g. --rows 100000.
# The work folder is build-bench/work unless --dir says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVU_BUILD_TESTS=OFF -DVU_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target vu_bench >/dev/null
exec build-bench/bin/vu_bench --dir build-bench/work "$@"
