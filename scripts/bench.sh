#!/usr/bin/env bash
# Builds the Release benchmark tree build-bench/, runs every benchmark and the whole-program
# start to the first paint and to an idle program (scripts/bench-start.sh, under Xvfb), writes
# build-bench/results.json (Google Benchmark's JSON, every run in one list) and prints each
# figure beside its target.
#   scripts/bench.sh [BENCHMARK_FILTER]     a regular expression of benchmark names
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-.}
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLO_BUILD_BENCHMARKS=ON -DVELLO_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)"

out=build-bench/results
rm -rf "$out"
mkdir -p "$out"
for b in editor richview store mindmap export; do
  echo "== ${b}_bench"
  build-bench/benchmarks/${b}_bench --benchmark_filter="$filter" --benchmark_out="$out/$b.json" \
    --benchmark_out_format=json
done
if [[ BM_WholeProgramStart =~ $filter || BM_WholeProgramIdle =~ $filter ]]; then
  echo "== whole program start"
  bash scripts/bench-start.sh build-bench >"$out/start.json"
fi
python3 scripts/bench_table.py "$out" build-bench/results.json
