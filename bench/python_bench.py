#!/usr/bin/python3
"""Calls per second from Python (the olvane package, ctypes) and from C (the olvane
tool), one after the other in each round against the same emulator on loopback.

  C            `olvane ping HOST N --interval 0`: DIO_ReadAll timed call by call in C
  ctypes       DIO_ReadAll through the package's declared ctypes function, no checks
  Device       dev.levels: the same call with the package's closed-device guard
  no I/O       DIO_ReadAll on a handle that was never issued: the library answers
               code 6 at once, so this is the cost of one ctypes call and a lookup

The ctypes overhead is the difference per call between Python and C. Run with
DECK_BUILD_DIR pointing at a build folder (default build/default):
  /usr/bin/python3 bench/python_bench.py [--calls 2000] [--rounds 3]
Nothing here scans: every call goes to the emulator's loopback port.
"""

import argparse
import ctypes
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from deckharness import BUILD_DIR, Emulator  # noqa: E402

os.environ.setdefault("OLVANE_LIBRARY", str(Path(BUILD_DIR) / "lib" / "libOlvane.so.1"))
sys.path.insert(0, str(SOURCE / "python"))
import olvane  # noqa: E402
from olvane._library import lib  # noqa: E402
from olvane.device import LINE_WORD_SIZE  # noqa: E402

MAX_CALLS = 100000  # the tool's own bound for one ping run


def c_calls_per_second(host, calls):
    tool = Path(BUILD_DIR) / "bin" / "olvane"
    # Into a file, not a pipe: a reader woken for every line would compete
    # with the emulator for the cores while the calls are timed.
    with tempfile.TemporaryFile("w+") as log:
        subprocess.run([str(tool), "ping", host, str(calls), "--interval", "0"],
                       stdout=log, check=True, timeout=600)
        log.seek(0)
        out = log.read()
    average_ms = float(re.search(r"avg ([\d.]+) ms", out).group(1))
    return 1000.0 / average_ms


def loop_rate(body, calls):
    start = time.perf_counter()
    for _ in range(calls):
        body()
    return calls / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=2000, help=f"calls per run (1-{MAX_CALLS})")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of all four (1-20)")
    args = parser.parse_args()
    if not (1 <= args.calls <= MAX_CALLS and 1 <= args.rounds <= 20):
        parser.error(f"--calls must be 1..{MAX_CALLS} and --rounds 1..20")

    rates = {"C": [], "ctypes": [], "Device": [], "no I/O": []}
    with Emulator(args=["--inputs", "static"]) as emu, olvane.connect(emu.host) as dev:
        length, word = ctypes.c_uint32(LINE_WORD_SIZE), ctypes.c_uint32()
        handle = dev._handle
        never_issued = 0  # 0 never names a device

        def raw():
            length.value = LINE_WORD_SIZE
            lib.DIO_ReadAll(handle, ctypes.byref(length), ctypes.byref(word))

        def no_io():
            lib.DIO_ReadAll(never_issued, ctypes.byref(length), ctypes.byref(word))

        for _ in range(args.rounds):
            rates["C"].append(c_calls_per_second(emu.host, args.calls))
            rates["ctypes"].append(loop_rate(raw, args.calls))
            rates["Device"].append(loop_rate(lambda: dev.levels, args.calls))
            rates["no I/O"].append(loop_rate(no_io, args.calls * 10))

    median = {name: statistics.median(values) for name, values in rates.items()}
    print(f"{args.rounds} rounds of {args.calls} calls; medians (the machine may be shared and noisy)")
    for name, rate in median.items():
        print(f"  {name:7s} {rate:10.0f} calls/s  {1e6 / rate:8.1f} us/call   "
              f"rounds: {', '.join(f'{r:.0f}' for r in rates[name])}")
    for name in ("ctypes", "Device"):
        extra = 1e6 / median[name] - 1e6 / median["C"]
        print(f"  {name} vs C: {median[name] / median['C']:.2f}x the calls/s, "
              f"{extra:+.1f} us per call")
    print(f"  one ctypes call without I/O: {1e6 / median['no I/O']:.2f} us")


if __name__ == "__main__":
    main()
