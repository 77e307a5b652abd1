#!/usr/bin/env bash
# The whole program's start: from exec to the first painted main window, and to an idle program
# (its start-up work done and its processor use quiet), with a generated library of 10,000
# sheets, on a private X server (Xvfb) and a private home. Every service
# address points at a closed loopback port, so nothing leaves the machine. Prints the median
# of several starts (after one not counted) of each figure as Google Benchmark's JSON on
# standard output: BM_WholeProgramStart (first paint) and BM_WholeProgramIdle.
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
import json, os, queue, statistics, subprocess, sys, threading, time

build, starts = sys.argv[1], int(sys.argv[2])
env = dict(os.environ)
# Qt reports every flush of a top-level window's backing store to the screen (the first one is the
# main window's); the program reports the end of its start-up work ("vello.start"). The clock is
# the monotonic one that time.monotonic() reads.
env["QT_LOGGING_RULES"] = "qt.widgets.painting.info=true\nvello.start.info=true"
env["QT_MESSAGE_PATTERN"] = "%{time boot} %{category} %{message}"

# Idle: the program logged the end of its start-up work (the first folder tree and sheet list,
# the library's upgrade) and from then on the process, all its threads together, uses less than
# QUIET_CPU_MS of processor time in QUIET_MS. The figure is the beginning of that quiet stretch.
# A caret's blink or a timer's tick costs far less than the threshold; cards being built or a
# store being read far more. The sync's first passes are not waited for: its timer starts them a
# second after the start, as it starts every later one (they fail at once against the closed
# port).
QUIET_MS = 300
QUIET_CPU_MS = 3.0
POLL_S = 0.005
TIMEOUT_S = 30


class CpuMeter:
    """Processor time of the process in ms, every thread counted, those that ended too.

    Per thread from schedstat (nanoseconds); a thread's last reading is kept when it ends. A
    thread that starts and ends between two readings is seen only in the process's total of
    stat (10 ms steps), which is taken when it is larger."""

    def __init__(self, pid):
        self.pid = pid
        self.threads = {}
        self.tick_ms = 1000.0 / os.sysconf("SC_CLK_TCK")

    def read(self):
        try:
            tasks = os.listdir(f"/proc/{self.pid}/task")
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return None
        for t in tasks:
            try:
                with open(f"/proc/{self.pid}/task/{t}/schedstat") as f:
                    self.threads[t] = int(f.read().split()[0]) / 1e6
            except (OSError, ValueError, IndexError):
                pass  # a thread that ended meanwhile
        # utime and stime are the 12th and 13th fields after the command's name.
        whole = (int(fields[11]) + int(fields[12])) * self.tick_ms
        return max(sum(self.threads.values()), whole)


def read_lines(stream, lines):
    # Drains standard error to its end, so that the program never blocks writing to it.
    for line in stream:
        lines.put(line)
    lines.put(None)


def one_start():
    t0 = time.monotonic()
    p = subprocess.Popen([os.path.join(build, "vello")], env=env, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    reader = threading.Thread(target=read_lines, args=(p.stderr, lines), daemon=True)
    reader.start()
    first = done = idle = None
    samples = []  # (time, cpu ms) from the end of the start-up work on
    candidate = 0  # the first sample of the stretch being checked
    meter = CpuMeter(p.pid)
    deadline = t0 + TIMEOUT_S
    try:
        while idle is None and time.monotonic() < deadline:
            try:
                while True:
                    line = lines.get_nowait()
                    if line is None:
                        sys.exit("bench-start: the program ended during its start")
                    parts = line.split(None, 2)
                    if len(parts) < 3:
                        continue
                    if first is None and parts[1] == "qt.widgets.painting" and parts[2].startswith("Flushing top level QRegion(0,0"):
                        first = float(parts[0])
                    elif done is None and parts[1] == "vello.start" and parts[2].startswith("start-up work done "):
                        done = float(parts[0])
            except queue.Empty:
                pass
            if done is not None and first is not None:
                now, cpu = time.monotonic(), meter.read()
                if cpu is None:
                    sys.exit("bench-start: the program ended during its start")
                if now >= done:
                    samples.append((now, cpu))
                    while now - samples[candidate][0] >= QUIET_MS / 1000.0:
                        if cpu - samples[candidate][1] < QUIET_CPU_MS:
                            idle = samples[candidate][0]
                            break
                        candidate += 1
            time.sleep(POLL_S)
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
    if done is None:
        sys.exit("bench-start: the program never ended its start-up work")
    if idle is None:
        sys.exit("bench-start: the program never became idle")
    return (first - t0) * 1000.0, (idle - t0) * 1000.0


def entry(name, times):
    median = statistics.median(times)
    return {"name": name, "run_name": name, "run_type": "iteration", "iterations": len(times),
            "real_time": median, "cpu_time": median, "time_unit": "ms", "median_ms": median,
            "min_ms": min(times), "max_ms": max(times), "starts": len(times), "sheets": 10000}


one_start()  # not counted: file caches, fonts, the store's first opening
runs = [one_start() for _ in range(starts)]
json.dump({"benchmarks": [entry("BM_WholeProgramStart", [r[0] for r in runs]),
                          entry("BM_WholeProgramIdle", [r[1] for r in runs])]},
          sys.stdout, indent=2)
print()
PY
