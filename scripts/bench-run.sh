#!/usr/bin/env bash
# A second ./scripts/run.sh with nothing changed, as a user starts Vello again: the build step
# alone (scripts/build.sh, with nothing to do) and run.sh from its start to the first painted
# window, on a private X server (Xvfb) and a private home whose local service already runs (as the
# first run.sh left it). Prints the median of several runs of each, after one not counted, as
# Google Benchmark's JSON on standard output: BM_SecondRunBuild and BM_SecondRunWindow.
#   scripts/bench-run.sh [RUNS]      (default 5)
# It measures build/, the tree run.sh uses, and builds whatever is left to build there first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
for t in Xvfb python3; do
  command -v "$t" >/dev/null || { echo "bench-run: $t is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
bash scripts/build.sh >/dev/null

home=$(mktemp -d /tmp/vello-run-XXXXXX)
xpid=
cleanup() {
  # The service of the private data folder: its process id is the first word of its lock file.
  local pid
  pid=$(cut -d' ' -f1 "$home/data/vello-cloud/lock" 2>/dev/null || true)
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home"/{config,data,run,home}
chmod 700 "$home/run"
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run HOME=$home/home

# The service runs already, on a free port: run.sh's own start would take 47613, which a service
# of another home or checkout may hold. run.sh then finds it running, as a second run does.
./build/vello-cloud --detach --port 0 >/dev/null

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xpid=$!
read -r -t 15 display <&3 || { echo "bench-run: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

python3 - "$runs" <<'PY'
import json, os, queue, statistics, subprocess, sys, threading, time

runs = int(sys.argv[1])
env = dict(os.environ)
# Qt reports every flush of a top-level window's backing store to the screen; the clock is the
# monotonic one that time.monotonic() reads.
env["QT_LOGGING_RULES"] = "qt.widgets.painting.info=true"
env["QT_MESSAGE_PATTERN"] = "%{time boot} %{category} %{message}"
TIMEOUT_S = 120


def build():
    t0 = time.monotonic()
    subprocess.run(["bash", "scripts/build.sh"], env=env, stdout=subprocess.DEVNULL, check=True)
    return (time.monotonic() - t0) * 1000.0


def read_lines(stream, lines):
    for line in stream:
        lines.put(line)
    lines.put(None)


def run_to_window():
    t0 = time.monotonic()
    p = subprocess.Popen(["bash", "scripts/run.sh"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=read_lines, args=(p.stderr, lines), daemon=True).start()
    first = None
    try:
        while first is None:
            try:
                line = lines.get(timeout=max(0.0, t0 + TIMEOUT_S - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                sys.exit("bench-run: run.sh ended before a window was painted")
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1] == "qt.widgets.painting" and parts[2].startswith("Flushing top level QRegion(0,0"):
                first = float(parts[0])
    finally:
        # Ends the program as the user's second instance would, then makes sure it is gone.
        subprocess.run(["./build/killvello"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    if first is None:
        sys.exit("bench-run: no window was painted")
    return (first - t0) * 1000.0


def entry(name, times):
    median = statistics.median(times)
    return {"name": name, "run_name": name, "run_type": "iteration", "iterations": len(times),
            "real_time": median, "cpu_time": median, "time_unit": "ms", "median_ms": median,
            "min_ms": min(times), "max_ms": max(times), "runs": len(times)}


run_to_window()  # not counted: file caches, fonts, the store's first opening
builds, windows = [], []
for _ in range(runs):
    builds.append(build())
    windows.append(run_to_window())
json.dump({"benchmarks": [entry("BM_SecondRunBuild", builds), entry("BM_SecondRunWindow", windows)]},
          sys.stdout, indent=2)
print()
PY
