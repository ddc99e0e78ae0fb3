#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for FUZZ_SECONDS
# (60 by default) from its seed corpus. Any crash, leak or sanitizer report
# fails the run, and so does an input that runs 30 seconds: a hang (the
# sequences of store operations run git many times an input, so the bound
# leaves room for a busy machine).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DHB_BUILD_TESTS=OFF -DHB_BUILD_FUZZ=ON -DHB_WERROR=ON
cmake --build build-fuzz -j"$(nproc)"

shopt -s nullglob
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$fuzzer")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
    -print_final_stats=1 "$work"
  rm -rf "$work"
done
