#!/usr/bin/env python3
"""Start-up benchmark, run by hand:

  bench/boot/measure.py [runs]

Measures, for the shell (its benchmark build inside the bundle) and for the bare GTK +
WebKitGTK baseline: the time from exec to the boot page's load-finished, and the UI
process's peak RSS (VmHWM) a second after that. For the shell it also measures the time from
the engine's readiness line to the start of the navigation to the engine. Runs under its own
Xvfb with a temporary HOME."""
import os, re, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from display import start_display  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
MACOS = os.path.join(BUILD, "Quillo.app", "Contents", "MacOS")
SHELL = os.path.join(MACOS, "quillo-shell-bench")
BARE = os.path.join(BUILD, "bench", "boot", "bare_webview")


def monotonic_of(line):
    return int(re.search(r"monotonic_ns=(\d+)", line).group(1))


def one_run(argv, display, want_engine):
    home = tempfile.mkdtemp()
    if not want_engine:
        # Keep the sample engine from taking the window over before the boot page has loaded.
        os.makedirs(home + "/data/app.quillo.desktop")
        with open(home + "/data/app.quillo.desktop/sample-engine.json", "w") as f:
            f.write('{"readyDelayMs": 60000}')
    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": home + "/data",
           "TMPDIR": "/tmp", "SHELL": "/bin/sh", "DISPLAY": display, "NO_AT_BRIDGE": "1"}
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    loaded = ready = navigated = None
    for line in proc.stdout:
        if os.environ.get("BENCH_DEBUG"):
            print("  |", line.rstrip(), file=sys.stderr)
        if "[bench] finished" in line and "index.html" in line and loaded is None:
            loaded = monotonic_of(line)
        elif "ready monotonic_ns=" in line:
            ready = monotonic_of(line)
        elif "[bench] started" in line and "quillo://" not in line:
            navigated = monotonic_of(line)
        if (want_engine and ready and navigated) or (not want_engine and loaded):
            break
    time.sleep(1)
    with open(f"/proc/{proc.pid}/status") as status:
        hwm_kb = int(re.search(r"VmHWM:\s+(\d+)", status.read()).group(1))
    proc.terminate()
    proc.wait()
    shutil.rmtree(home, ignore_errors=True)
    if want_engine:
        return (None, hwm_kb / 1024, (navigated - ready) / 1e6)
    return ((loaded - start) / 1e6, hwm_kb / 1024, None)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    subprocess.run(["cmake", "--build", BUILD, "--target", "bundle", "quillo-shell-bench",
                    "bare_webview"], check=True, stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(BUILD, "shell", "quillo-shell-bench"), SHELL)
    xvfb, display = start_display()
    try:
        results = {"shell": [], "bare": []}
        navigation = []
        for _ in range(runs):
            results["bare"].append(one_run([BARE], display, False))
            results["shell"].append(one_run([SHELL], display, False))
            navigation.append(one_run([SHELL], display, True)[2])
    finally:
        os.remove(SHELL)
        xvfb.terminate()
    for name, rows in results.items():
        times = [r[0] for r in rows]
        rss = [r[1] for r in rows]
        print(f"{name:5}: exec->load-finished median {statistics.median(times):7.1f} ms, "
              f"peak RSS median {statistics.median(rss):6.1f} MiB  ({runs} runs)")
    t_ratio = statistics.median(r[0] for r in results["shell"]) / statistics.median(
        r[0] for r in results["bare"])
    m_ratio = statistics.median(r[1] for r in results["shell"]) / statistics.median(
        r[1] for r in results["bare"])
    print(f"ratio shell/bare: time {t_ratio:.3f}x, RSS {m_ratio:.3f}x")
    nav = sorted(navigation)
    p99 = nav[min(len(nav) - 1, round(0.99 * (len(nav) - 1)))]
    print(f"engine ready -> navigation start: p50 {statistics.median(nav):.1f} ms, "
          f"p99 {p99:.1f} ms  ({len(nav)} starts)")


if __name__ == "__main__":
    main()
