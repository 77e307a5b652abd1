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
settings=(CMAKE_BUILD_TYPE=RelWithDebInfo VELLO_BUILD_BENCHMARKS=ON VELLO_DEBUG_INFO=lines VELLO_LIGHT_TESTS=ON)
# build/ is configured when it is new or its cache holds other settings (or another source
# folder's): a configure with nothing changed takes 13 s, most of a second run.sh's wait for its
# window, and ninja runs CMake again by itself when a CMakeLists.txt, a file CMake read or a
# globbed folder changes.
configured() {
  local cache=build/CMakeCache.txt s here
  # CMake writes the source folder with symbolic links resolved: so is ours compared, or a tree
  # reached through a link would be configured again at every run.
  here=$(pwd -P)
  [ -f build/build.ninja ] && [ -f "$cache" ] || return 1
  grep -qxF 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" && grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$cache" || return 1
  for s in "${settings[@]}"; do
    grep -qx "${s%%=*}:[A-Z]*=${s#*=}" "$cache" || return 1
  done
}
if ! configured; then
  cmake -S . -B build -G Ninja "${settings[@]/#/-D}" >/dev/null
fi
cmake --build build --parallel "$(nproc)"
