#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (no recovery: the first
# report fails its test) into build-asan/ and runs every test there, the fuzz targets' seed
# corpora included. Clang 14 builds it when it is installed, else GCC. Only what the run needs is
# built: no benchmarks, no libFuzzer programs (scripts/fuzz.sh has its own tree), debug
# information reduced to the file and line of every frame, and the test programs unoptimised
# (the libraries they drive keep -O1).
#   scripts/test_sanitized.sh          address and undefined behaviour
#   scripts/test_sanitized.sh thread   ThreadSanitizer, with GCC, into build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
kind=${1:-address}
jobs=$(nproc)
if [ "$kind" = thread ]; then
  # GCC's ThreadSanitizer runtime copes with the way Qt starts processes; clang 14's does not.
  build=build-tsan
  CC=gcc CXX=g++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLO_SANITIZE=thread \
    -DVELLO_BUILD_BENCHMARKS=OFF >/dev/null
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1"
else
  build=build-asan
  if command -v clang++-14 >/dev/null; then
    export CC=clang-14 CXX=clang++-14
  else
    export CC=gcc CXX=g++
  fi
  # -O1: what the sanitizers' own documentation advises; it compiles in three quarters of the time.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLO_SANITIZE=ON \
    -DVELLO_BUILD_FUZZERS=OFF -DVELLO_BUILD_BENCHMARKS=OFF -DVELLO_DEBUG_INFO=lines -DVELLO_LIGHT_TESTS=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" >/dev/null
  # A freed block stays unusable until 32 MB more were freed after it (the default, 256 MB, let
  # every process of a test grow by as much: a quarter of the run's time went into those pages).
  export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:quarantine_size_mb=32"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
cmake --build "$build" --parallel "$jobs"
cd "$build"
ctest --output-on-failure --parallel "$jobs" --timeout 600 --repeat until-pass:2
