"""A bare Xlib connection through ctypes: what the end-to-end tests and the
benchmarks need from the X server itself, beside xdotool and AT-SPI: closing a
window as a window manager's close button does, and watching the root window
for windows being mapped.
"""

import ctypes
import select
import time

CLIENT_MESSAGE = 33
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
CURRENT_TIME = 0


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Map(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    # XEvent is 24 longs whatever the member.
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("xmap", _Map),
                ("pad", ctypes.c_long * 24)]


def _load():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_Event)]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    for name in ("XPending", "XFlush", "XConnectionNumber", "XCloseDisplay"):
        getattr(x, name).argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                  ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    return x


RESOURCE_MANAGER = 23  # predefined atoms
STRING = 31
PROP_MODE_REPLACE = 0


class XConnection:
    """One connection to an X display; use as a context manager or call close()."""

    def __init__(self, display_name, timeout=5.0):
        self.x = _load()
        # A connection is now and then refused right after the server started: retry
        # until the deadline.
        deadline = time.monotonic() + timeout
        while not (dpy := self.x.XOpenDisplay(display_name.encode())):
            if time.monotonic() >= deadline:
                raise AssertionError(f"cannot open display {display_name}")
            time.sleep(0.02)
        self.dpy = dpy
        self.root = self.x.XDefaultRootWindow(dpy)
        self.fd = self.x.XConnectionNumber(dpy)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

    def send_delete_window(self, window):
        """Asks a window to close as a window manager's close button would (WM_DELETE_WINDOW)."""
        event = _Event()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = CURRENT_TIME
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.dpy)

    def set_resources(self, text):
        """Replaces the server's resource database (what `xrdb` loads), e.g. "Xft.dpi: 192\\n"."""
        data = text.encode()
        self.x.XChangeProperty(self.dpy, self.root, RESOURCE_MANAGER, STRING, 8, PROP_MODE_REPLACE,
                               data, len(data))
        self.x.XSync(self.dpy, 0)

    def watch_maps(self):
        """From now on, the root window's children being mapped arrive as events."""
        self.x.XSelectInput(self.dpy, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.dpy, 0)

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
