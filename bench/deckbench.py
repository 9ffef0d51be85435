"""What the programs' benchmarks share: start-up time to a mapped window, read
from the X server's own map events, and CPU time and peak memory from /proc."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import deckharness  # noqa: E402
from xconnection import XConnection  # noqa: E402


def measure_start(display, emu, program, runs):
    """Seconds from process start to the program's window being mapped, one per run."""
    binary = os.path.join(deckharness.BUILD_DIR, "bin", program)
    env = dict(display.env, OLVANE_DISCOVERY_PORT=str(emu.discovery_port))
    times = []
    for _ in range(runs):
        x = XConnection(display.env["DISPLAY"])
        x.watch_maps()
        started = time.monotonic()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            times.append(x.wait_map(started + 10, deckharness.CAPTIONS[program]) - started)
        finally:
            proc.terminate()
            proc.wait()
            x.close()
    return times


def cpu_seconds(pid):
    """User plus system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def vm_hwm_kib(pid):
    """Peak resident memory of a process."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0
