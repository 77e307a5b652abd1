#!/usr/bin/env bash
# Configures and builds the project into build/ (after installing what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The benchmarks are compiled with everything (so that they cannot rot); scripts/bench.sh runs them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build --parallel "$(nproc)"
