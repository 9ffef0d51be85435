"""What the programs' benchmarks share: start-up time to a mapped window, read
from the X server's own map events, and CPU time and peak memory from /proc."""

import ctypes
import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import deckharness  # noqa: E402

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
        # A connection is now and then refused right after the server started: retry.
        self.dpy = deckharness.wait_until(lambda: x.XOpenDisplay(display_name.encode()), timeout=5,
                                          what=f"a connection to display {display_name}")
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


def measure_start(display, emu, program, runs):
    """Seconds from process start to the program's window being mapped, one per run."""
    binary = os.path.join(deckharness.BUILD_DIR, "bin", program)
    env = dict(display.env, OLVANE_DISCOVERY_PORT=str(emu.discovery_port))
    times = []
    for _ in range(runs):
        x = X(display.env["DISPLAY"])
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
