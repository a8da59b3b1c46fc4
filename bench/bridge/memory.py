#!/usr/bin/env python3
"""Web-process memory under page calls, run by hand:

  bench/bridge/memory.py [TOTALS...]     # default 100000 500000; needs Xvfb

The real app on the sample engine, whose page makes calls of every kind in turn through the
bridge (arm, disarm, a name outside the access list, a bad argument: its benchMixed switch);
beside it the floor, a bare page awaiting a script message with reply
(bench/guard/bare_round_trip). At 0 calls and at each total, the resident memory of each
WebKit web process of the program."""
import json, os, signal, subprocess, sys, tempfile, threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from display import app_environment, start_display  # noqa: E402

BUILD = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build")
APP = os.path.join(BUILD, "Quillo.app", "Contents", "MacOS", "quillo-desktop")
BARE = os.path.join(BUILD, "bench", "guard", "bare_round_trip")


def web_processes(parent):
    """Resident memory in MiB of each WebKit web process started by `parent`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/status") as f:
                status = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid != parent or not name.startswith("WebKitWebProces"):
            continue
        for line in status.splitlines():
            if line.startswith("VmRSS:"):
                found.append(int(line.split()[1]) // 1024)
    return sorted(found)


def follow(argv, env, marker, label, totals):
    """Runs argv and, at each output line holding `marker`, prints the web processes' memory."""
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    # A program that never gets there (an engine that could not start) is stopped.
    watchdog = threading.Timer(1800, proc.kill)
    watchdog.start()
    seen = 0
    try:
        for line in proc.stdout:
            if marker in line:
                count = line.split(marker, 1)[1].split()[0]
                rss = ", ".join(f"{m} MiB" for m in web_processes(proc.pid))
                print(f"{label}: after {int(count):>7} calls: web process {rss}", flush=True)
                seen += 1
                if seen == len(totals):
                    break
    finally:
        watchdog.cancel()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    totals = [int(t) for t in sys.argv[1:]] or [100000, 500000]
    totals = [0] + sorted(totals)
    subprocess.run(["cmake", "--build", BUILD, "--target", "bundle", "bare_round_trip"],
                   check=True, stdout=subprocess.DEVNULL)
    xvfb, display = start_display()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = app_environment(display, home)
            data = os.path.join(home, "app.quillo.desktop")
            os.makedirs(data)
            with open(os.path.join(data, "sample-engine.json"), "w") as f:
                json.dump({"benchMixed": totals}, f)
            follow([APP], env, "[next] page bench mixed ", "bridge, mixed calls", totals)
            follow([BARE, str(totals[-1])] + [str(t) for t in totals], env, "bare: at ",
                   "bare round trip   ", totals)
    finally:
        xvfb.terminate()


if __name__ == "__main__":
    main()
