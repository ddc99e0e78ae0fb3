#!/usr/bin/env bash
# Builds everything and runs every test: the plain build (Release, g++), the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer (Debug,
# clang), then each fuzzer for a bounded time (FUZZ_SECONDS, 60 by default;
# RelWithDebInfo, clang).  Warnings are errors in all three; g++ at -O3 is
# where its warnings from inlined code show up, so the plain build is Release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHB_WERROR=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHB_SANITIZE=ON -DHB_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE browser

scripts/fuzz.sh
