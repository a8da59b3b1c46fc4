"""A virtual display of its own for the benchmarks: Xvfb picks a free display number."""
import os, subprocess


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1200x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    number = os.read(read, 16).decode().strip()
    # The read end stays open: Xvfb writes the number again whenever it resets (after its
    # last client leaves), and a closed pipe would kill it.
    return xvfb, ":" + number


def app_environment(display, home):
    """What a bench app runs with: a home, data and temporary folder of its own, the display."""
    return {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": home, "TMPDIR": home,
            "SHELL": "/bin/sh", "DISPLAY": display, "NO_AT_BRIDGE": "1"}
