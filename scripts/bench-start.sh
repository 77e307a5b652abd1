#!/usr/bin/env bash
# The whole program's start: from exec to the first painted main window, with a generated
# library of 10,000 sheets, on a private X server (Xvfb) and a private home. Every service
# address points at a closed loopback port, so nothing leaves the machine. Prints the median
# of several starts (after one not counted) as Google Benchmark's JSON on standard output.
#   scripts/bench-start.sh [BUILD_DIR] [STARTS]      (default build-bench, 7)
# BUILD_DIR must hold vello and benchmarks/vello-gen-sheet (scripts/bench.sh builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
starts=${2:-7}
for t in Xvfb python3; do
  command -v "$t" >/dev/null || { echo "bench-start: $t is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

home=$(mktemp -d /tmp/vello-start-XXXXXX)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home"/{config/vello,data,run,home}
chmod 700 "$home/run"
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run HOME=$home/home
{
  echo "[deploy]"
  for k in analytics_base api_base share_api_base share_site_base wechat_address apple_auth_address privacy_page website; do
    echo "$k=https://127.0.0.1:9/"
  done
} >"$XDG_CONFIG_HOME/vello/registry.ini"

# 10,000 sheets: 2,000 in the selected folder, the rest spread over 199 others.
QT_QPA_PLATFORM=offscreen "$build/benchmarks/vello-gen-sheet" --seed 1 --library 10000 --folders 200 --first 2000

# Xvfb chooses a free display and writes its number to the descriptor given.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xpid=$!
read -r -t 15 display <&3 || { echo "bench-start: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

exec python3 - "$build" "$starts" <<'PY'
import json, os, signal, statistics, subprocess, sys, time

build, starts = sys.argv[1], int(sys.argv[2])
env = dict(os.environ)
# Qt reports every flush of a top-level window's backing store to the screen (the first one is the
# main window's); the clock is
# the monotonic one that time.monotonic() reads.
env["QT_LOGGING_RULES"] = "qt.widgets.painting.info=true"
env["QT_MESSAGE_PATTERN"] = "%{time boot} %{category} %{message}"

def one_start():
    t0 = time.monotonic()
    p = subprocess.Popen([os.path.join(build, "vello")], env=env, stderr=subprocess.PIPE, text=True)
    first = None
    deadline = t0 + 30
    try:
        for line in p.stderr:
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1] == "qt.widgets.painting" and parts[2].startswith("Flushing top level QRegion(0,0"):
                first = float(parts[0]) - t0
                break
            if time.monotonic() > deadline:
                break
    finally:
        # Ends the program as the user's second instance would, then makes sure it is gone.
        subprocess.run([os.path.join(build, "killvello")], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    if first is None:
        sys.exit("bench-start: the main window was never painted")
    return first * 1000.0

one_start()  # not counted: file caches, fonts, the store's first opening
times = [one_start() for _ in range(starts)]
median = statistics.median(times)
json.dump({"benchmarks": [{
    "name": "BM_WholeProgramStart", "run_name": "BM_WholeProgramStart", "run_type": "iteration",
    "iterations": len(times), "real_time": median, "cpu_time": median, "time_unit": "ms",
    "median_ms": median, "min_ms": min(times), "max_ms": max(times), "starts": len(times), "sheets": 10000}]},
    sys.stdout, indent=2)
print()
PY
