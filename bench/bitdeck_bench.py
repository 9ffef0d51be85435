#!/usr/bin/python3
"""bitdeck's running costs, measured like a user runs it: under Xvfb, connected
to the emulator on loopback and polling.

  start     time from process start to the window mapped (goal < 300 ms)
  cpu       CPU time of bitdeck over 30 s connected and polling (goal < 2 % of a core)
  memory    peak resident memory, VmHWM (goal < 80 MB)
  stall     longest time the user-interface thread took to answer an accessibility
            query while the device was stalled, and after it was killed (goal < 300 ms)

The program answers accessibility queries (the extents of a level picture, which
are never cached by the client side) on its user-interface thread, so a query's
round trip is how long a click would wait. Nothing in the program measures itself. Run with DECK_BUILD_DIR pointing at a build folder (default build/default):
  /usr/bin/python3 bench/bitdeck_bench.py [--seconds 30]
"""

import argparse
import ctypes
import os
import select
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import deckharness  # noqa: E402
from deckharness import App, Display, Emulator, free_udp_port, wait_until  # noqa: E402

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class _Map(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _Map),
                ("pad", ctypes.c_long * 24)]


class X:
    """A bare Xlib connection that watches the root window's children."""

    def __init__(self, display_name):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        for name in ("XPending", "XFlush", "XConnectionNumber", "XCloseDisplay"):
            getattr(x, name).argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.x = x
        self.dpy = x.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display_name}")
        self.root = x.XDefaultRootWindow(self.dpy)
        x.XSelectInput(self.dpy, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(self.dpy, 0)
        self.fd = x.XConnectionNumber(self.dpy)

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def next_event(self, deadline):
        """The next event, or None at the deadline."""
        event = _Event()
        while not self.x.XPending(self.dpy):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            select.select([self.fd], [], [], remaining)
        self.x.XNextEvent(self.dpy, ctypes.byref(event))
        return event

    def window_name(self, window):
        name = ctypes.c_char_p()
        if not self.x.XFetchName(self.dpy, window, ctypes.byref(name)) or not name.value:
            return ""
        text = name.value.decode()
        self.x.XFree(name)
        return text

    def wait_map(self, deadline, caption):
        """Seconds on the monotonic clock at which the window with this caption was mapped."""
        while (event := self.next_event(deadline)) is not None:
            if event.type == MAP_NOTIFY and self.window_name(event.xmap.window) == caption:
                return time.monotonic()
        raise RuntimeError(f"no window {caption!r} mapped")


def measure_start(display, emu, runs):
    binary = os.path.join(deckharness.BUILD_DIR, "bin", "bitdeck")
    env = dict(display.env, OLVANE_DISCOVERY_PORT=str(emu.discovery_port))
    times = []
    for _ in range(runs):
        x = X(display.env["DISPLAY"])
        started = time.monotonic()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            times.append(x.wait_map(started + 10, "Digital I/O") - started)
        finally:
            proc.terminate()
            proc.wait()
            x.close()
    return times


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def longest_answer(component, seconds):
    """Queries the program back to back for `seconds`; the longest round trip."""
    import pyatspi
    worst, end = 0.0, time.monotonic() + seconds
    while time.monotonic() < end:
        sent = time.monotonic()
        component.getExtents(pyatspi.DESKTOP_COORDS)
        worst = max(worst, time.monotonic() - sent)
        time.sleep(0.01)
    return worst


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30.0, help="length of the CPU window")
    parser.add_argument("--starts", type=int, default=5, help="start-up runs")
    args = parser.parse_args()
    deckharness.ensure_isolated()

    with Display() as display, Emulator([], discovery_port=free_udp_port()) as emu:
        starts = measure_start(display, emu, args.starts)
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

            component = app.find("Line 0").queryComponent()
            quiet = longest_answer(component, 3)
            print(f"longest UI answer while polling a live device: {quiet * 1000:.0f} ms")
            emu.control("stall * on")
            stalled = longest_answer(component, 5)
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
            killed = longest_answer(component, 5)
            print(f"longest UI stall after the device was killed: {killed * 1000:.0f} ms "
                  f"(goal < 300 ms)")
            print(f"peak memory (VmHWM): {vm_hwm_kib(app.proc.pid) / 1024:.1f} MB (goal < 80 MB)")


if __name__ == "__main__":
    main()
