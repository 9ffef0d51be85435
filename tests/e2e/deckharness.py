"""Runs the real programs in a real X server and drives them like a user.

Display: Xvfb on a free display number, a private D-Bus session bus and the
accessibility bus, so that the programs' accessibility trees can be read.
Emulator: olvane-device on loopback, awaited on its "ready" line.
App: one program, found by its window caption, driven with xdotool and read
through AT-SPI and screenshots.

Nothing here sleeps to wait for something: every wait polls a condition until
a deadline.
"""

import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from xconnection import XConnection

BUILD_DIR = os.environ.get("DECK_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build/default"))
CAPTIONS = {"bitdeck": "Digital I/O", "voltdeck": "D/A"}
# Qt's X11 and D-Bus internals are not instrumented; under ThreadSanitizer the
# programs get these suppressions.
X11_TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sanitizers",
                                     "tsan-x11.supp")


def wait_until(predicate, timeout=5.0, what="condition", interval=0.02):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def ensure_isolated():
    """Re-runs this script in a network namespace of its own unless it runs in one.

    The programs scan every interface's broadcast address when they start; outside
    such a namespace that would reach the machine's real network.
    """
    if os.environ.get("DECK_ISOLATED") != "1":
        wrapper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "isolated")
        os.execv(wrapper, [wrapper, sys.executable] + sys.argv)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read_line(stream, deadline, what):
    """One line from a process's pipe, bounded by deadline."""
    fd = stream.fileno()
    line = b""
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError(f"timed out waiting for {what}")
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            chunk = os.read(fd, 1)
            if not chunk:
                raise AssertionError(f"process ended before {what}; read so far: {line!r}")
            line += chunk
    return line.decode().rstrip("\n")


def start_xvfb(size="1024x768x24"):
    """An X server on a free display number: (its process, ":n")."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        return xvfb, ":" + _read_line(pipe, time.monotonic() + 10, "Xvfb's display number")


class Display:
    """Xvfb with its own D-Bus session and accessibility bus. One per process: the
    accessibility client library binds to the first session bus it meets."""

    opened = False

    def __init__(self, size="1024x768x24", accessibility=True):
        """Without accessibility, only the X server: any number of those per process."""
        self.size = size
        self.accessibility = accessibility
        self.xvfb = None
        self.env = None
        self._procs = []
        self._runtime_dir = None

    def __enter__(self):
        if os.environ.get("DECK_ISOLATED") != "1":
            raise RuntimeError("run under tests/e2e/isolated (or call ensure_isolated()): "
                               "the programs scan every network interface")
        if self.accessibility:
            if Display.opened:
                raise RuntimeError("one Display per process: run each test module in its own process")
            Display.opened = True
        self.xvfb, display = start_xvfb(self.size)
        self._procs.append(self.xvfb)
        env = dict(os.environ)
        env["DISPLAY"] = display
        env.pop("WAYLAND_DISPLAY", None)
        env["QT_QPA_PLATFORM"] = "xcb"
        self._runtime_dir = tempfile.mkdtemp(prefix="deck-runtime-")
        env["XDG_RUNTIME_DIR"] = self._runtime_dir
        if not self.accessibility:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            self.env = env
            return self
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["NO_AT_BRIDGE"] = "0"
        # The accessibility bus puts its socket under the runtime folder, named after
        # the display only: displays of parallel tests must not share that folder.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self._procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(bus.stdout, time.monotonic() + 10,
                                                     "the session bus address")
        self.env = env
        # pyatspi reads the bus address when imported: point this process at our bus first.
        os.environ["DISPLAY"] = display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        return self

    def __exit__(self, *exc):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self._runtime_dir, ignore_errors=True)
        return False

    def run(self, *args, check=True, timeout=30):
        return subprocess.run(list(args), env=self.env, check=check, capture_output=True, text=True,
                              timeout=timeout)


class Emulator:
    """olvane-device on loopback with a control port and a request log."""

    def __init__(self, args=(), discovery_port=0, listen="127.0.0.1"):
        self.args = list(args)
        self.discovery_port = discovery_port
        self.listen = listen
        self.devices = []
        self.control_port = None
        self.modbus_port = None
        self.proc = None
        self._dir = None

    def __enter__(self):
        self._dir = tempfile.mkdtemp(prefix="deck-emu-")
        self.log_path = os.path.join(self._dir, "requests.jsonl")
        binary = os.path.join(BUILD_DIR, "bin", "olvane-device")
        self.proc = subprocess.Popen(
            [binary, "--listen", self.listen, "--port", "0", "--discovery-port", str(self.discovery_port),
             "--control", "0", "--log", self.log_path] + self.args,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while True:
            line = _read_line(self.proc.stdout, deadline, "the emulator's ready line")
            words = line.split()
            if words[:1] == ["device"]:
                self.devices.append((words[1], words[2]))
            elif words[:1] == ["discovery"]:
                self.discovery_port = int(words[1])
            elif words[:1] == ["control"]:
                self.control_port = int(words[1])
            elif words[:1] == ["modbus"]:
                self.modbus_port = int(words[1].rsplit(":", 1)[1])
            elif words[:1] == ["ready"]:
                return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self._dir, ignore_errors=True)
        return False

    @property
    def serial(self):
        return self.devices[0][0]

    @property
    def host(self):
        return self.devices[0][1]

    def control(self, command):
        """Sends one control command; returns its answer line, raising on an error answer."""
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=5) as s:
            s.sendall(command.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        answer = answer.decode().strip()
        if answer.startswith("error"):
            raise AssertionError(f"emulator refused {command!r}: {answer}")
        return answer

    def state(self, serial=None):
        return json.loads(self.control("state " + (serial or self.serial)))

    def log(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def kill(self):
        self.proc.kill()
        self.proc.wait()


class Image:
    """A window screenshot; pixel(x, y) is (r, g, b), window-relative."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    @staticmethod
    def from_ppm(data):
        # P6 header: magic, width, height, maxval, each separated by whitespace.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        pos += 1
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit binary PPM")
        return Image(int(fields[1]), int(fields[2]), data[pos:])


class App:
    """One of the programs, running in the display, talking to the emulator."""

    def __init__(self, program, display, emulator=None, env=None):
        self.program = program
        self.display = display
        self.emulator = emulator
        self.extra_env = env or {}
        self.proc = None
        self.window = None
        self._atspi_app = None

    def __enter__(self):
        env = dict(self.display.env)
        if "TSAN_OPTIONS" in env:
            env["TSAN_OPTIONS"] += f":suppressions={X11_TSAN_SUPPRESSIONS}"
        if self.emulator is not None:
            env["OLVANE_DISCOVERY_PORT"] = str(self.emulator.discovery_port)
        env.update(self.extra_env)
        self._stderr = tempfile.TemporaryFile()
        self.started = time.monotonic()
        self.proc = subprocess.Popen([os.path.join(BUILD_DIR, "bin", self.program)], env=env,
                                     stdout=subprocess.DEVNULL, stderr=self._stderr)
        caption = CAPTIONS[self.program]
        found = self.display.run("xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                 str(self.proc.pid), "--name", f"^{caption}$")
        self.window = int(found.stdout.split()[0])
        self.mapped = time.monotonic()
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._stderr.close()
        return False

    def stderr(self):
        self._stderr.seek(0)
        return self._stderr.read().decode(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    # --- accessibility -------------------------------------------------------

    def atspi_app(self):
        import pyatspi

        def lookup():
            # Ask the registry afresh each time: the desktop's cached list of
            # applications is refreshed only by signals, which may come late or not at all.
            from gi.repository import Atspi
            desktop = pyatspi.Registry.getDesktop(0)
            desktop.set_cache_mask(Atspi.Cache.NONE)
            desktop.clear_cache()
            for i in range(desktop.childCount):
                child = desktop.getChildAtIndex(i)
                try:
                    if child is not None and child.get_process_id() == self.proc.pid:
                        return child
                except Exception:
                    continue
            return None

        if self._atspi_app is None:
            try:
                self._atspi_app = wait_until(lookup, timeout=15, what=f"{self.program} on the accessibility bus")
            except AssertionError:
                desktop = pyatspi.Registry.getDesktop(0)
                seen = []
                for i in range(desktop.childCount):
                    child = desktop.getChildAtIndex(i)
                    try:
                        seen.append((child.name, child.get_process_id()))
                    except Exception as error:
                        seen.append(("?", str(error)))
                raise AssertionError(f"{self.program} (pid {self.proc.pid}, running: {self.alive()}) "
                                     f"is not on the accessibility bus; the bus lists {seen}")
        return self._atspi_app

    def _walk(self, node, depth=0):
        if node is None or depth > 40:
            return
        yield node
        for i in range(node.childCount):
            yield from self._walk(node.getChildAtIndex(i), depth + 1)

    def find_all(self, role=None, name=None):
        import pyatspi
        found = []
        for node in self._walk(self.atspi_app()):
            try:
                if role is not None and node.getRole() != getattr(pyatspi, role, role):
                    continue
                if name is not None and node.name != name:
                    continue
                found.append(node)
            except Exception:
                continue
        return found

    def find(self, name, role=None, timeout=10.0):
        """The accessible named `name` (optionally of a pyatspi role such as 'ROLE_SLIDER')."""
        return wait_until(lambda: next(iter(self.find_all(role, name)), None), timeout=timeout,
                          what=f"accessible {name!r} in {self.program}")

    @staticmethod
    def description(acc):
        return acc.description

    @staticmethod
    def checked(acc):
        import pyatspi
        return acc.getState().contains(pyatspi.STATE_CHECKED)

    @staticmethod
    def showing(acc):
        import pyatspi
        return acc.getState().contains(pyatspi.STATE_SHOWING)

    @staticmethod
    def focused(acc):
        import pyatspi
        return acc.getState().contains(pyatspi.STATE_FOCUSED)

    @staticmethod
    def focusable(acc):
        import pyatspi
        return acc.getState().contains(pyatspi.STATE_FOCUSABLE)

    @staticmethod
    def sensitive(acc):
        import pyatspi
        return acc.getState().contains(pyatspi.STATE_SENSITIVE)

    @staticmethod
    def value(acc):
        return acc.queryValue().currentValue

    @staticmethod
    def text(acc):
        """The text an accessible shows: its text interface, else its name."""
        try:
            t = acc.queryText()
            return t.getText(0, t.characterCount)
        except NotImplementedError:
            return acc.name

    def status_text(self):
        bars = self.find_all("ROLE_STATUS_BAR")
        if not bars:
            raise AssertionError(f"{self.program} shows no status bar")
        bar = bars[0]
        texts = [self.text(bar)] + [self.text(n) for n in self._walk(bar) if n is not bar]
        texts += [bar.name, bar.description]
        return next((t for t in texts if t), "")

    def extents(self, acc):
        """Screen rectangle (x, y, width, height) of an accessible."""
        import pyatspi
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    # --- input ---------------------------------------------------------------

    def _window_origin(self):
        out = self.display.run("xdotool", "getwindowgeometry", str(self.window)).stdout
        pos = out.split("Position:")[1].split()[0]
        x, y = pos.split(",")
        return int(x), int(y)

    def click_at(self, x, y, button=1):
        """Clicks at a window-relative place."""
        self.display.run("xdotool", "mousemove", "--window", str(self.window), str(x), str(y),
                         "click", str(button))

    def click(self, acc, button=1):
        x, y, w, h = self.extents(acc)
        self.display.run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2),
                         "click", str(button))

    def key(self, acc, *keys):
        """Focuses acc with a click at its centre, then types keys (xdotool key names)."""
        self.click(acc)
        self.display.run("xdotool", "key", "--delay", "20", *keys)

    # --- keyboard only ----------------------------------------------------------

    def take_focus(self):
        """Gives the window the keyboard, as a window manager does with a new window."""
        self.display.run("xdotool", "windowfocus", "--sync", str(self.window))

    def type_keys(self, *keys):
        """Presses keys (xdotool key names) in the focused window; no pointer moves."""
        self.display.run("xdotool", "key", "--delay", "20", *keys)

    def type_text(self, text):
        self.display.run("xdotool", "type", "--delay", "20", text)

    def connect_by_keyboard(self, emu):
        """Types the emulator's host into the host field, which has the focus when
        the window gets the keyboard, and presses Enter. For tests without the
        accessibility tree, which cannot see the first scan end: as it starts it
        empties the field, so a try that it emptied is made again."""
        self.take_focus()
        for _ in range(3):
            self.type_keys("ctrl+a")
            self.type_text(emu.host)
            self.type_keys("Return")
            try:
                wait_until(lambda: emu.state()["sessions"] == 1, timeout=3, what="a session")
                return
            except AssertionError:
                continue
        raise AssertionError(f"{self.program} never connected")

    def tab_to(self, acc, key="Tab", presses=40):
        """Presses Tab (or key) until acc has the focus."""
        for _ in range(presses):
            if self.focused(acc):
                return
            self.type_keys(key)
            # The focus moves on the program's own time: look until it has.
            try:
                wait_until(lambda: self.focused(acc), timeout=0.3, what="focus")
                return
            except AssertionError:
                continue
        raise AssertionError(f"{presses} presses of {key} never focused {acc.name!r}")

    def drag(self, acc, dx, dy, steps=20, start=None):
        """Presses at acc's centre (or a screen point), moves by (dx, dy) in steps, releases."""
        x, y, w, h = self.extents(acc)
        sx, sy = start if start else (x + w // 2, y + h // 2)
        args = ["xdotool", "mousemove", "--sync", str(sx), str(sy), "mousedown", "1"]
        for i in range(1, steps + 1):
            args += ["mousemove", str(sx + dx * i // steps), str(sy + dy * i // steps)]
        args += ["mouseup", "1"]
        self.display.run(*args)

    # --- output --------------------------------------------------------------

    def screenshot(self):
        data = subprocess.run(["import", "-window", str(self.window), "-depth", "8", "ppm:-"], env=self.display.env,
                              check=True, capture_output=True).stdout
        return Image.from_ppm(data)

    def close(self, timeout=10.0):
        """Closes the window as a user would; returns the program's exit code."""
        with XConnection(self.display.env["DISPLAY"]) as x:
            x.send_delete_window(self.window)
        return self.proc.wait(timeout=timeout)

    @staticmethod
    def answer_seconds(acc):
        """Round trip of one accessibility query that the program answers on its
        user-interface thread (an accessible's extents, never cached on this side):
        how long a click would wait. Infinite when the query got no answer."""
        import pyatspi
        sent = time.monotonic()
        try:
            acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except Exception:
            return float("inf")
        return time.monotonic() - sent

    def responsive(self, timeout=1.0):
        """True when the program answers an accessibility query within timeout seconds."""
        app = self.atspi_app()
        try:
            window = app.getChildAtIndex(0)
        except Exception:
            return False
        return self.answer_seconds(window) < timeout


class DeckTestCase(unittest.TestCase):
    """One display for all tests of a class; start() gives each test an emulator and a
    program, and every test ends as a user ends: by closing the window, after which
    the program must exit cleanly (sanitizers included)."""

    program = None

    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)

    def start(self, *emulator_args):
        emu = Emulator(["--inputs", "static"] + list(emulator_args)).__enter__()
        self.addCleanup(emu.__exit__, None, None, None)
        app = App(self.program, self.display, emu).__enter__()
        self.addCleanup(app.__exit__, None, None, None)
        self.addCleanup(self._close_cleanly, app)
        return emu, app

    def _close_cleanly(self, app):
        if app.alive():
            self.assertEqual(app.close(), 0, app.stderr())
        self.assertNotIn("Sanitizer", app.stderr())
