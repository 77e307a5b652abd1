#!/usr/bin/env bash
# Configures and builds the project into build/ (after installing what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The benchmarks are compiled with everything (so that they cannot rot); scripts/bench.sh runs them
# from a tree of its own. Debug information is reduced to file and line (what stack traces need),
# and the test programs and benchmarks are compiled unoptimised: a quarter less to compile. A
# developer who wants full debug information configures build/ by hand (cmake/FastBuild.cmake).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLO_BUILD_BENCHMARKS=ON \
  -DVELLO_DEBUG_INFO=lines -DVELLO_LIGHT_TESTS=ON >/dev/null
cmake --build build --parallel "$(nproc)"
