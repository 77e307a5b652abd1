#!/usr/bin/env bash
# Our exporters beside pandoc (Debian's package) on the same generated 1 MB sheet, in the same
# run: Markdown to DOCX and Markdown to HTML, each as a whole process, the two programs in
# turn (ours, pandoc, ours, pandoc, ...). Prints the medians and the ratios pandoc/ours pair by
# pair; only the ratios compare, never absolute times from different runs.
# Then typing in the real programs side by side (scripts/bench-peers-typing.py): vello and kate
# (Debian's package) under Xvfb on the same generated 20,000-line sheet, the same keys at its
# end and in its middle, the CPU each process spent per key and the ratio.
#   scripts/bench-peers.sh [BUILD_DIR] [RUNS]        (default build-bench, 7)
# Tools the script needs and does not find are installed here (pandoc, kate), never by the
# project's setup or CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-7}
if ! command -v pandoc >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends pandoc >/dev/null
fi
# kate for the typing comparison: when it cannot be installed, vello is still measured.
if ! command -v kate >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends kate >/dev/null; } ||
    echo "bench-peers: kate could not be installed; the typing run measures vello alone" >&2
fi
if [ ! -x "$build/benchmarks/vello-export-file" ] || [ ! -x "$build/vello" ] || [ ! -x "$build/killvello" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLO_BUILD_BENCHMARKS=ON -DVELLO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target vello-export-file vello-gen-sheet vello killvello
fi

work=$(mktemp -d /tmp/vello-peers-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/benchmarks/vello-gen-sheet" --seed 1 --bytes 1000000 >"$work/sheet.md"

python3 - "$build" "$runs" "$work" <<'PY'
import os, statistics, subprocess, sys, time

build, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sheet = os.path.join(work, "sheet.md")
ours = os.path.join(build, "benchmarks", "vello-export-file")
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

pandoc_version = subprocess.run(["pandoc", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
print(f"input: {os.path.getsize(sheet) / 1e6:.2f} MB of generated Markdown; {pandoc_version}; {runs} runs each after one not counted")
print(f"{'conversion':<10} {'ours (s)':>9} {'pandoc (s)':>11} {'pandoc/ours':>12}  (medians; ratio pair by pair)")
for kind, pandoc_to, suffix in (("docx", "docx", "docx"), ("html", "html", "html")):
    a_cmd = [ours, kind, sheet, os.path.join(work, "ours." + suffix)]
    b_cmd = ["pandoc", "-f", "markdown", "-t", pandoc_to, "-s", "-o", os.path.join(work, "pandoc." + suffix), sheet]
    timed(a_cmd), timed(b_cmd)
    a, b = [], []
    for _ in range(runs):
        a.append(timed(a_cmd))
        b.append(timed(b_cmd))
    ratios = [y / x for x, y in zip(a, b)]
    print(f"{'md->' + kind:<10} {statistics.median(a):9.3f} {statistics.median(b):11.3f} {statistics.median(ratios):11.1f}x"
          f"  (ratios {min(ratios):.1f}..{max(ratios):.1f})")
print("target: DOCX export at least 3x faster than pandoc (pandoc/ours >= 3)")
PY

exec python3 scripts/bench-peers-typing.py "$build"
