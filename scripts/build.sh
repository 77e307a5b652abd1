#!/usr/bin/env bash
# Configures and builds the project into build/ (after installing what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The benchmarks are compiled with everything (so that they cannot rot); scripts/bench.sh runs them
# from a tree of its own. Debug information is reduced to file and line (what stack traces need),
# and the test programs and benchmarks are compiled unoptimised: a quarter less to compile. A
# developer who wants full debug information configures build/ by hand (cmake/FastBuild.cmake).
# Clang 14 compiles this tree in nine tenths of GCC's time; GCC builds it where Clang is missing
# (and a build/ configured before keeps the compiler it was configured with).
if command -v clang++-14 >/dev/null; then
  export CC=clang-14 CXX=clang++-14
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLO_BUILD_BENCHMARKS=ON \
  -DVELLO_DEBUG_INFO=lines -DVELLO_LIGHT_TESTS=ON >/dev/null
cmake --build build --parallel "$(nproc)"
