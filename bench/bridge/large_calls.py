#!/usr/bin/env python3
"""Large calls through the bridge, run by hand:

  bench/bridge/large_calls.py [ROUNDS]     # default 3; needs Xvfb

An own-origin page of `bridge_probe` (`tests/fixtures/bridge/large.html`) makes one call of
16 MiB less 64 bytes, then, in a new process, 20 calls of 15 MiB at once. For each it prints
the longest gap between the ticks of a 2 ms timer on the probe's main loop while the calls
were on their way and answered, the main thread's processor time in that span, and the
probe's peak memory (VmHWM). Last, a page that keeps 24 calls of 15 MiB in flight gets
SIGTERM: the time until the process has ended."""
import os, signal, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from display import app_environment, start_display  # noqa: E402

BUILD = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build")
PROBE = os.path.join(BUILD, "tests", "e2e", "bridge_probe")


def quit_during_stream(env):
    probe = subprocess.Popen([PROBE, "large.html?mode=stream"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    for line in probe.stdout:
        if line.strip() == "streaming":
            break
    start = time.monotonic()
    probe.send_signal(signal.SIGTERM)
    probe.wait(timeout=120)
    return time.monotonic() - start


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    subprocess.run(["cmake", "--build", BUILD, "--target", "bridge_probe"], check=True,
                   stdout=subprocess.DEVNULL)
    xvfb, display = start_display()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = app_environment(display, home)
            for _ in range(rounds):
                for mode in ("one", "many"):
                    out = subprocess.run([PROBE, f"large.html?mode={mode}"], env=env,
                                         capture_output=True, text=True, timeout=600).stdout
                    for line in out.splitlines():
                        if line != "done":
                            print(line, flush=True)
                print(f"SIGTERM during a stream of 15 MiB calls: ended after "
                      f"{quit_during_stream(env):.2f} s", flush=True)
    finally:
        xvfb.terminate()


if __name__ == "__main__":
    main()
