#!/usr/bin/env bash
# Builds one fuzz target and runs it: scripts/fuzz.sh NAME SECONDS
# NAME is a tests/fuzz/NAME_fuzz.cpp (markdown, editor, sync, process_message, zip, gzip).
# The run starts from the target's seed corpus (tests/fuzz/corpus/NAME) and keeps what it
# learns in build-fuzz/fuzz/corpus/NAME; an input that fails is written to
# build-fuzz/fuzz/findings/NAME/ and ends the run with a non-zero status. Turn it into a
# regression case of the normal tests before fixing it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh NAME [SECONDS]" >&2
  exit 2
fi
name=$1
seconds=${2:-600}
if [ ! -f "tests/fuzz/${name}_fuzz.cpp" ]; then
  echo "fuzz: no target '${name}' (tests/fuzz/${name}_fuzz.cpp)" >&2
  exit 2
fi

bash scripts/setup.sh
build=build-fuzz  # clang with the sanitizers and libFuzzer; the tests' sanitizer tree has no fuzzers
mkdir -p "$build"
(
  # Several runs may start at once: one configures and builds at a time.
  flock 9
  if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^VELLO_BUILD_FUZZERS:BOOL=ON' "$build/CMakeCache.txt"; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELLO_SANITIZE=ON -DVELLO_BUILD_FUZZERS=ON -DVELLO_BUILD_TESTS=OFF -DVELLO_BUILD_BENCHMARKS=OFF \
      -DVELLO_DEBUG_INFO=lines >/dev/null
  fi
  cmake --build "$build" --target "fuzz_${name}" -- -j"$(nproc)"
) 9>"$build/.fuzz-build.lock"

corpus="$build/fuzz/corpus/$name"
findings="$build/fuzz/findings/$name"
mkdir -p "$corpus" "$findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
exec "$build/tests/fuzz/fuzz_${name}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "tests/fuzz/corpus/$name"
