#!/usr/bin/env python3
"""Bridge round-trip benchmark, run by hand:

  bench/bridge/measure.py [calls] [rounds]

Round trips per second of calls awaited one after the other by an own-origin page, through
the shell's access list and bridge (isolated-world relay, shim, JSON both ways): a framework
operation ("window.title") and an application command answered at once. Beside them the
floor, a bare script message with reply answered at once (bench/guard/bare_round_trip).
The rounds alternate, so a busy machine weighs on both alike. Runs under its own Xvfb."""
import os, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from display import app_environment, start_display  # noqa: E402

BUILD = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build")
PROBE = os.path.join(BUILD, "tests", "e2e", "bridge_probe")
BARE = os.path.join(BUILD, "bench", "guard", "bare_round_trip")


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    subprocess.run(["cmake", "--build", BUILD, "--target", "bridge_probe", "bare_round_trip"],
                   check=True, stdout=subprocess.DEVNULL)
    xvfb, display = start_display()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = app_environment(display, home)
            for _ in range(rounds):
                for argv in ([BARE, str(calls)], [PROBE, f"bench.html?calls={calls}"]):
                    out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=900).stdout
                    for line in out.splitlines():
                        if line != "done":
                            print(line, flush=True)
    finally:
        xvfb.terminate()


if __name__ == "__main__":
    main()
