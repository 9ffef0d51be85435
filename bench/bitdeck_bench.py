#!/usr/bin/python3
"""bitdeck's running costs, measured like a user runs it: under Xvfb, connected
to the emulator on loopback and polling.

  start     time from process start to the window mapped (goal < 300 ms)
  cpu       CPU time of bitdeck over 30 s connected and polling (goal < 2 % of a core)
  memory    peak resident memory, VmHWM (goal < 80 MB)
  stall     longest time the user-interface thread took to answer an accessibility
            query while the device was stalled, and after it was killed (goal < 300 ms)
  delayed   median and longest answer with the device answering every request in
            200 ms, beside the live device's median in the same run: bitdeck polls
            on its window thread by design, so this shows the price of that design
            and any regression in it

The program answers accessibility queries (the extents of a level picture, which
are never cached by the client side) on its user-interface thread, so a query's
round trip is how long a click would wait. Nothing in the program measures itself. Run with DECK_BUILD_DIR pointing at a build folder (default build/default):
  /usr/bin/python3 bench/bitdeck_bench.py [--seconds 30]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import deckharness  # noqa: E402
from deckbench import cpu_seconds, measure_start, vm_hwm_kib  # noqa: E402
from deckharness import App, Display, Emulator, free_udp_port, wait_until  # noqa: E402

# The device's answer time for the delayed figure.
DEVICE_DELAY_MS = 200


def answer_times(acc, seconds):
    """Queries the program back to back for `seconds`; every round trip."""
    times, end = [], time.monotonic() + seconds
    while time.monotonic() < end:
        times.append(App.answer_seconds(acc))
        time.sleep(0.01)
    return times


def longest_answer(acc, seconds):
    """The longest round trip of answer_times."""
    return max(answer_times(acc, seconds))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30.0, help="length of the CPU window")
    parser.add_argument("--starts", type=int, default=5, help="start-up runs")
    args = parser.parse_args()
    deckharness.ensure_isolated()

    with Display() as display, Emulator([], discovery_port=free_udp_port()) as emu:
        starts = measure_start(display, emu, "bitdeck", args.starts)
        print(f"start to mapped window: median {statistics.median(starts) * 1000:.0f} ms, "
              f"max {max(starts) * 1000:.0f} ms over {len(starts)} runs (goal < 300 ms)")

        with App("bitdeck", display, emu) as app:
            combo = wait_until(lambda: app.find_all("ROLE_COMBO_BOX"), timeout=10)[0]
            wait_until(lambda: emu.host in [combo.name] + [app.text(n) for n in app._walk(combo)],
                       timeout=10, what="the emulator found")
            app.click_at(320 - 32, 20)
            wait_until(lambda: any(e.get("op") == "dio_read_all" for e in emu.log()),
                       what="polling")

            before = cpu_seconds(app.proc.pid)
            time.sleep(args.seconds)
            used = cpu_seconds(app.proc.pid) - before
            print(f"CPU connected and polling: {100 * used / args.seconds:.2f} % of one core "
                  f"over {args.seconds:.0f} s (goal < 2 %)")

            picture = app.find("Line 0")
            live = answer_times(picture, 3)
            print(f"UI answer while polling a live device: median "
                  f"{statistics.median(live) * 1000:.0f} ms, longest {max(live) * 1000:.0f} ms")
            emu.control(f"delay * * {DEVICE_DELAY_MS}")
            delayed = answer_times(picture, 5)
            emu.control("delay * * 0")
            print(f"UI answer with the device answering in {DEVICE_DELAY_MS} ms: median "
                  f"{statistics.median(delayed) * 1000:.0f} ms, longest "
                  f"{max(delayed) * 1000:.0f} ms over {len(delayed)} queries, "
                  f"{statistics.median(delayed) / statistics.median(live):.0f}x the live "
                  f"device's median (polling on the window thread, by design)")
            emu.control("stall * on")
            stalled = longest_answer(picture, 5)
            print(f"longest UI stall with the device stalled: {stalled * 1000:.0f} ms "
                  f"(goal < 300 ms)")
            # The stall killed the connection: connect again, then kill the device.
            emu.control("stall * off")
            app.click_at(320 - 32, 20)  # Disconnect
            connect = app.find("Connect", "ROLE_PUSH_BUTTON")
            wait_until(lambda: app.showing(connect), what="Connect offered")
            served = len(emu.log())
            app.click_at(320 - 32, 20)
            wait_until(lambda: any(e.get("op") == "dio_read_all" and e.get("status") == 0
                                   for e in emu.log()[served:]), what="polling again")
            emu.kill()
            killed = longest_answer(picture, 5)
            print(f"longest UI stall after the device was killed: {killed * 1000:.0f} ms "
                  f"(goal < 300 ms)")
            print(f"peak memory (VmHWM): {vm_hwm_kib(app.proc.pid) / 1024:.1f} MB (goal < 80 MB)")


if __name__ == "__main__":
    main()
