#!/usr/bin/env python3
"""Page-call benchmark, run by hand:

  bench/guard/measure.py [calls] [idle-seconds]

1. Round trips of "close_guard_ready" awaited one after the other by the sample engine's page
   in the real app (access check, bridge, dispatcher, close guard), beside the floor: a bare
   GTK + WebKitGTK page awaiting a script message with reply the same way.
2. The UI process's wake-ups per second while idle, with the guard armed and the engine
   ready: voluntary and involuntary context switches of each of its threads over the
   period, by thread name, so that our own threads can be told from the toolkit's.
Runs under its own Xvfb with a temporary HOME."""
import json, os, re, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from display import start_display  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
APP = os.path.join(BUILD, "Quillo.app", "Contents", "MacOS", "quillo-desktop")
BARE = os.path.join(BUILD, "bench", "guard", "bare_round_trip")


def environment(home, display):
    return {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": home + "/data",
            "TMPDIR": "/tmp", "SHELL": "/bin/sh", "DISPLAY": display, "NO_AT_BRIDGE": "1"}


def start_app(display, switches):
    home = tempfile.mkdtemp()
    data = home + "/data/app.quillo.desktop"
    os.makedirs(data)
    with open(data + "/sample-engine.json", "w") as f:
        json.dump(switches, f)
    proc = subprocess.Popen([APP], env=environment(home, display), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    return proc, home


def wait_for(proc, pattern):
    for line in proc.stdout:
        if os.environ.get("BENCH_DEBUG"):
            print("  |", line.rstrip(), file=sys.stderr)
        m = re.search(pattern, line)
        if m:
            return m
    raise SystemExit(f"the app ended before printing {pattern!r}")


def stop(proc, home):
    proc.terminate()
    proc.wait()
    shutil.rmtree(home, ignore_errors=True)


def switches_by_thread(pid):
    counts = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
        except FileNotFoundError:
            continue
        name = re.search(r"Name:\s+(.*)", status).group(1)
        n = sum(int(v) for v in re.findall(r"ctxt_switches:\s+(\d+)", status))
        counts[(tid, name)] = n
    return counts


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    idle = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    subprocess.run(["cmake", "--build", BUILD, "--target", "bundle", "bare_round_trip"],
                   check=True, stdout=subprocess.DEVNULL)
    xvfb, display = start_display()
    try:
        bare = subprocess.run([BARE, str(calls)], env=environment("/tmp", display),
                              capture_output=True, text=True, timeout=600).stdout.strip()
        print(bare)
        proc, home = start_app(display, {"benchCalls": calls})
        m = wait_for(proc, r"\[next\] page bench (.*)")
        print("app: " + m.group(1))
        stop(proc, home)
        floor = float(re.search(r"(\d+) calls/s", bare).group(1))
        app = float(re.search(r"(\d+) calls/s", m.group(1)).group(1))
        print(f"app / bare: {app / floor:.0%}")

        proc, home = start_app(display, {"draft": "unsaved"})
        wait_for(proc, r"\[next\] page armed")
        time.sleep(2)  # let the page's load settle
        before = switches_by_thread(proc.pid)
        time.sleep(idle)
        after = switches_by_thread(proc.pid)
        stop(proc, home)
        print(f"idle, guard armed, engine ready: wake-ups per second over {idle:g} s")
        total = 0.0
        for key in sorted(after):
            rate = (after[key] - before.get(key, 0)) / idle
            total += rate
            if rate > 0:
                print(f"  {key[1]:<20} tid {key[0]:>7}: {rate:.1f}/s")
        print(f"  all threads: {total:.1f}/s")
    finally:
        xvfb.terminate()


if __name__ == "__main__":
    main()
