#!/usr/bin/env bash
# Builds the benchmarks in Release mode and runs them all: every bench_*
# program, then every bench/*.sh script (those that need a running server
# start and stop their own).  Arguments are passed to the programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHB_BUILD_TESTS=OFF -DHB_BUILD_BENCH=ON
cmake --build build-bench -j"$(nproc)"

shopt -s nullglob
for prog in build-bench/bench/bench_*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog" "$@"
done
for script in bench/*.sh; do
  echo "== $(basename "$script")"
  bash "$script"
done
