#!/usr/bin/python3
"""voltdeck's running costs, measured like a user runs it: under Xvfb, connected
to the emulator on loopback.

  start     time from process start to the window mapped (goal < 300 ms)
  idle      CPU time of voltdeck while connected and untouched
  drag      one drag of 1000 pointer moves, one every 10 ms, up and down a slider:
            CPU time of voltdeck meanwhile, and the output commands the device
            received for it (goal: exactly 1 for the dragged channel, 0 for others)
  memory    peak resident memory, VmHWM, after all of the above

It re-runs itself in a network namespace of its own (the program scans every
interface). Run with DECK_BUILD_DIR pointing at a build folder (default build/default):
  /usr/bin/python3 bench/voltdeck_bench.py [--seconds 10] [--starts 5]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))
import deckharness  # noqa: E402
from deckbench import cpu_seconds, measure_start, vm_hwm_kib  # noqa: E402
from deckharness import App, Display, Emulator, free_udp_port, wait_until  # noqa: E402

DRAG_MOVES = 1000
MOVE_PAUSE = "0.01"  # seconds between pointer moves, well inside the 100 ms send delay


def outputs(entries):
    return [(e["args"]["channel"], e["args"]["volts"]) for e in entries if e["op"] == "dac_output_v"]


def connect(app, emu):
    combo = wait_until(lambda: app.find_all("ROLE_COMBO_BOX"), timeout=10)[0]
    wait_until(lambda: emu.host in [combo.name] + [app.text(n) for n in app._walk(combo)],
               timeout=10, what="the emulator found")
    app.click(app.find("Connect", role="ROLE_PUSH_BUTTON"))
    wait_until(lambda: any(e["op"] == "dac_enable" for e in emu.log()), what="the outputs enabled")


def drag_args(app, slider):
    """One xdotool run: press on the thumb, move up and down DRAG_MOVES times, release."""
    x, y, w, h = app.extents(slider)
    cx, cy = x + w // 2, y + h // 2
    args = ["mousemove", "--sync", str(cx), str(cy), "mousedown", "1"]
    for i in range(DRAG_MOVES):
        offset = (i % 100) if (i // 100) % 2 == 0 else 100 - i % 100
        args += ["mousemove", str(cx), str(cy - offset), "sleep", MOVE_PAUSE]
    return args + ["mouseup", "1"]


def main():
    deckharness.ensure_isolated()
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10.0, help="length of the idle window")
    parser.add_argument("--starts", type=int, default=5, help="start-up runs")
    args = parser.parse_args()

    with Display() as display, Emulator([], discovery_port=free_udp_port()) as emu:
        starts = measure_start(display, emu, "voltdeck", args.starts)
        print(f"start to mapped window: median {statistics.median(starts) * 1000:.0f} ms, "
              f"max {max(starts) * 1000:.0f} ms over {len(starts)} runs (goal < 300 ms)")

        with App("voltdeck", display, emu) as app:
            connect(app, emu)
            pid = app.proc.pid

            before = cpu_seconds(pid)
            time.sleep(args.seconds)
            used = cpu_seconds(pid) - before
            print(f"CPU connected and idle: {100 * used / args.seconds:.2f} % of one core "
                  f"over {args.seconds:.0f} s")

            slider = app.find("Channel 0", role="ROLE_SLIDER")
            since = len(emu.log())
            before, started = cpu_seconds(pid), time.monotonic()
            display.run("xdotool", *drag_args(app, slider))
            dragged = time.monotonic() - started
            used = cpu_seconds(pid) - before
            print(f"CPU while dragging: {100 * used / dragged:.2f} % of one core over a "
                  f"{dragged:.1f} s drag of {DRAG_MOVES} pointer moves")
            # The one send comes 100 ms after the last move; a later key on another
            # channel makes a later send, which bounds the wait for stragglers.
            wait_until(lambda: outputs(emu.log()[since:]), what="the drag's send")
            app.key(app.find("Channel 3", role="ROLE_SLIDER"), "Up")
            wait_until(lambda: any(ch == 3 for ch, _ in outputs(emu.log()[since:])),
                       what="the later send")
            sent = [ch for ch, _ in outputs(emu.log()[since:])]
            print(f"output commands for the drag: channel 0: {sent.count(0)} (goal 1), "
                  f"channels 1-2: {sent.count(1) + sent.count(2)} (goal 0)")
            print(f"peak memory (VmHWM): {vm_hwm_kib(pid) / 1024:.1f} MB")


if __name__ == "__main__":
    main()
