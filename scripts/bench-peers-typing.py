#!/usr/bin/env python3
"""Typing in the real programs side by side: vello and kate on a private X server (Xvfb), on the
same generated 20,000-line sheet, with the same keys: 200 letters typed at the end of the sheet,
and 200 typed after Ctrl+End and 150 Page Up (deep in the sheet, "the middle"). The CPU each
process spent on the keys comes from its own accounting (/proc/<pid>/stat, user + system), from
just before the first key until it is idle again; it is divided by the keys. The programs run
in turn, each from a fresh start, and the medians and the kate/vello ratio are printed.
Every service address of vello points at a closed loopback port, so nothing leaves the machine.
    scripts/bench-peers-typing.py [BUILD_DIR] [RUNS]      (default build-bench, 3)
kate is used when it is installed (scripts/bench-peers.sh installs it); without it, vello alone
is measured and the script says so."""
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
LINES, KEYS, PAGES_UP, SEED = 20000, 200, 150, 1
TICK = os.sysconf("SC_CLK_TCK")
for tool in ("Xvfb", "xdotool"):
    if not shutil.which(tool):
        sys.exit(f"bench-peers: {tool} is missing (scripts/setup.sh installs it)")
kate = shutil.which("kate")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def idle(pid, quiet=0.6, limit=15.0):
    """Waits until the process spends no CPU for `quiet` seconds; its ticks then."""
    end = time.monotonic() + limit
    last, since = cpu_ticks(pid), time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.1)
        now = cpu_ticks(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


class X:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def xdo(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.strip()


def window_of(env, pid, limit=60.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        wins = xdo(env, "search", "--onlyvisible", "--pid", str(pid)).split()
        if wins:
            return wins[-1]
        time.sleep(0.2)
    return None


def private_home(root):
    for sub in ("config/vello", "data", "run", "home"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    os.chmod(os.path.join(root, "run"), 0o700)
    env = dict(os.environ, XDG_CONFIG_HOME=f"{root}/config", XDG_DATA_HOME=f"{root}/data",
               XDG_RUNTIME_DIR=f"{root}/run", HOME=f"{root}/home")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SESSION_MANAGER", None)
    return env


def one_run(program, place, x, work):
    root = tempfile.mkdtemp(prefix=f"typing-{program}-", dir=work)
    env = private_home(root)
    env["DISPLAY"] = x.display
    env["QT_QPA_PLATFORM"] = "xcb"
    if program == "vello":
        with open(f"{root}/config/vello/registry.ini", "w") as f:
            f.write("[deploy]\n" + "".join(f"{k}=https://127.0.0.1:9/\n" for k in (
                "analytics_base", "api_base", "share_api_base", "share_site_base", "wechat_address",
                "apple_auth_address", "privacy_page", "website")))
        subprocess.run([os.path.join(build, "benchmarks", "vello-gen-sheet"), "--seed", str(SEED), "--library", "1",
                        "--folders", "1", "--first", "1", "--sheet-lines", str(LINES)],
                       env=dict(env, QT_QPA_PLATFORM="offscreen"), check=True)
        proc = subprocess.Popen([os.path.join(build, "vello")], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    else:
        proc = subprocess.Popen([kate, "-n", os.path.join(work, "sheet.md")], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        win = window_of(env, proc.pid)
        if not win:
            raise RuntimeError(f"{program} showed no window")
        xdo(env, "windowmove", win, "0", "0")
        xdo(env, "windowsize", win, "1200", "860")
        idle(proc.pid, quiet=1.0, limit=60)
        # Into the text: a click right of the middle of the window, then to the place.
        xdo(env, "mousemove", "--window", win, "900", "430", "click", "1")
        xdo(env, "windowfocus", win)
        xdo(env, "key", "--window", win, "ctrl+End")
        if place == "middle":
            xdo(env, "key", "--window", win, "--repeat", str(PAGES_UP), "--delay", "10", "Prior")
        before = idle(proc.pid)
        letters = "".join(chr(ord("a") + k % 26) for k in range(KEYS))
        xdo(env, "type", "--window", win, "--delay", "15", letters)
        after = idle(proc.pid)
        return (after - before) * 1000.0 / TICK / KEYS
    finally:
        if program == "vello":
            subprocess.run([os.path.join(build, "killvello")], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()  # kate asks whether to save the typed text
            proc.wait()


def main():
    work = tempfile.mkdtemp(prefix="vello-typing-")
    x = X()
    try:
        text = subprocess.run([os.path.join(build, "benchmarks", "vello-gen-sheet"), "--seed", str(SEED * 1000003),
                               "--lines", str(LINES)], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                              capture_output=True, check=True).stdout
        with open(os.path.join(work, "sheet.md"), "wb") as f:
            f.write(text.rstrip(b"\n"))
        programs = ["vello"] + (["kate"] if kate else [])
        if not kate:
            print("bench-peers: kate is not installed here; vello is measured alone")
        print(f"typing: {KEYS} keys into the same {LINES}-line sheet ({len(text) / 1e6:.2f} MB) under Xvfb; "
              f"CPU per key from /proc/<pid>/stat; {runs} runs each, medians")
        print(f"{'place':<8} {'vello (ms)':>11} {'kate (ms)':>10} {'kate/vello':>11}")
        for place in ("end", "middle"):
            got = {p: [] for p in programs}
            for _ in range(runs):
                for p in programs:
                    try:
                        got[p].append(one_run(p, place, x, work))
                    except Exception as e:  # one failed run is reported, the others still count
                        print(f"bench-peers: {p} at the {place}: {e}", file=sys.stderr)
            v = statistics.median(got["vello"]) if got["vello"] else float("nan")
            k = statistics.median(got["kate"]) if kate and got["kate"] else float("nan")
            ratio = f"{k / v:10.1f}x" if kate and got["kate"] and v > 0 else f"{'-':>11}"
            print(f"{place:<8} {v:11.2f} {k:10.2f} {ratio}")
        print("target: vello's CPU per key at most half of kate's (kate/vello >= 2)")
    finally:
        x.close()
        shutil.rmtree(work, ignore_errors=True)


main()
