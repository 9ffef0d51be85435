"""A connection to one device: its digital lines and analog outputs."""

from __future__ import annotations

import ctypes
import os
import threading
import time
import warnings
import weakref
from collections.abc import Iterable, Iterator
from datetime import datetime, timezone
from types import TracebackType
from typing import Any, NamedTuple, SupportsIndex

from . import _arguments
from . import _library
from ._library import kernel, lib
from .errors import (
    ERROR_ACCESS_DENIED,
    ERROR_INVALID_HANDLE,
    ERROR_INVALID_PARAMETER,
    ClampWarning,
    Error,
    KeyFileWarning,
)

# OLVANE_LINE_WORD_SIZE of Olvane.h: the value the library's length words point at.
LINE_WORD_SIZE = 4
# Serial and model are at most 16 characters, and a NUL.
_TEXT_SIZE = 17
# What one DIO_WaitChange asks for: short, so Ctrl-C ends a watch promptly
# (Python sees the signal only when the call returns).
_WAIT_MS = 200


class Identity(NamedTuple):
    """Who a device is: Device.identity."""

    serial: str  # e.g. "OLV-000001"
    model: str  # e.g. "OLV-DIO16-DA4"
    firmware: tuple[int, int, int]  # (major, minor, patch)
    session_limit: int
    sessions_in_use: int  # this session included


class Change(NamedTuple):
    """One change of one line: Device.watch."""

    time: datetime  # when the client learnt of it, in UTC
    line: int  # 0 to LINES - 1
    level: int  # 0 or 1


class StateChange(NamedTuple):
    """One change of the device as its stream tells it: Device.changes.

    A line or channel the key may not see reads 0. When the device had to
    fold changes together for a reader that lagged, lost says how many were
    folded away and snapshot is True: the state is then the whole truth."""

    sequence: int  # 1 for the first (the state as it was), one more each
    time_us: int  # the device's monotonic time of the change
    changed: int  # CHANGED_* bits
    lost: int  # changes folded away before this one
    levels: int
    latch: int
    directions: int  # 1 = input
    volts: tuple[float, float, float, float]  # set volts of channels 0-3
    enabled: bool
    armed: bool
    tripped: bool
    trips: int
    snapshot: bool


# StateChange.changed
CHANGED_LEVELS = 0x001
CHANGED_LATCH = 0x002
CHANGED_DIRECTIONS = 0x004
CHANGED_VOLTS0 = 0x008  # channel n: CHANGED_VOLTS0 << n
CHANGED_ENABLE = 0x080
CHANGED_WATCHDOG = 0x100

_STATE_WORDS = 11
# ERROR_NOT_SUPPORTED and ERROR_TIMEOUT of the library.
_NOT_SUPPORTED = 50
_TIMEOUT = 1460


class WatchdogStatus(NamedTuple):
    """The device's host watchdog: Device.watchdog()."""

    timeout_ms: int  # 0: the device has no watchdog
    armed: bool  # an operator's request came since the start or the last clear
    tripped: bool  # outputs refuse changes (Error code 21) until clear_watchdog()
    trips: int  # since the device started
    since_feed_ms: int  # since the last operator request

ALL_CHANNELS = -1
CHANNELS = _library.CHANNEL_COUNT
LINES = _arguments.LINES
# OLVANE_NAMES_SIZE of Olvane.h: enough for every name DEVICE_GetNamesA fills in.
NAMES_SIZE = 640


def _seconds(timeout: float) -> float:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    if not timeout >= 0:
        raise ValueError("timeout must be 0 or more seconds")
    return float(timeout)


def _length() -> ctypes.c_uint32:
    return ctypes.c_uint32(LINE_WORD_SIZE)


class Device:
    """An open session with one device; get one from :func:`olvane.connect`.

    Every method is one library call, bounded in time by the library (250 ms
    per call). A failed call raises :class:`olvane.Error`. Use it as a context
    manager, or call :meth:`close`, to end the session: a device serves only a
    few sessions at once.

    A Device may be shared between threads. Calls from several threads run
    side by side as the library allows; :meth:`close` waits for the calls
    already under way, and every call after it raises Error with code 6
    (ERROR_INVALID_HANDLE) without reaching the library.

    A process forked from the one that connected does not share the session:
    there every call raises Error with code 6 and :meth:`close` returns at once,
    leaving the parent's session alone. Connect again in the child.
    """

    def __init__(self, handle: int, host: str) -> None:
        self._handle = handle
        self._host = host
        self._closed = False
        self._inherited = False
        self._in_flight = 0
        self._names: tuple[tuple[str | None, ...], tuple[str | None, ...]] | None = None
        self._state = threading.Condition(threading.Lock())
        _open_devices.add(self)

    def _inherit(self) -> None:
        # In a forked child: the parent's threads and their calls are not
        # here, and a lock they held would stay held for good.
        self._state = threading.Condition(threading.Lock())
        self._in_flight = 0
        self._inherited = True

    @property
    def host(self) -> str:
        """The host text this device was connected with."""
        return self._host

    @property
    def closed(self) -> bool:
        """True once :meth:`close` has been called."""
        return self._closed

    def _call(self, name: str, *args: Any) -> None:
        function = getattr(lib, name)
        with self._state:
            if self._closed or self._inherited:
                raise Error(ERROR_INVALID_HANDLE, name)
            self._in_flight += 1
        try:
            result = function(self._handle, *args)
        finally:
            with self._state:
                self._in_flight -= 1
                if self._closed and self._in_flight == 0:
                    self._state.notify_all()
        if result != 0:
            raise Error(result, name)

    def _read_word(self, name: str) -> int:
        word = ctypes.c_uint32()
        self._call(name, ctypes.byref(_length()), ctypes.byref(word))
        return word.value

    @property
    def directions(self) -> int:
        """The direction word (DIO_ReadDirection): bit i is line i, 1 = input, 0 = output."""
        return self._read_word("DIO_ReadDirection")

    @property
    def levels(self) -> int:
        """The line levels (DIO_ReadAll): the latch of each output line, the level each
        input line sees. Bits 16-31 are 0."""
        return self._read_word("DIO_ReadAll")

    @property
    def latch(self) -> int:
        """The output latch (DIO_ReadLatch): what each output line drives, and what each
        input line will drive once it is made an output. Bits 16-31 are 0."""
        return self._read_word("DIO_ReadLatch")

    def write(self, word: SupportsIndex) -> None:
        """Sets the output latch (DIO_WriteAll). Input lines keep the bit for when they
        become outputs.

        Raises TypeError for a non-integer and OverflowError for a word outside
        0..0xFFFFFFFF; bits 16-31 are accepted and ignored by the device.
        """
        data = ctypes.c_uint32(_arguments.word(word, "word"))
        self._call("DIO_WriteAll", ctypes.byref(_length()), ctypes.byref(data))

    def configure(self, data: SupportsIndex, directions: SupportsIndex) -> None:
        """Sets the output latch, then the direction word (DIO_Configure); 1 = input.

        Raises TypeError for a non-integer and OverflowError for a word outside
        0..0xFFFFFFFF.
        """
        latch = ctypes.c_uint32(_arguments.word(data, "data"))
        direction = ctypes.c_uint32(_arguments.word(directions, "directions"))
        self._call(
            "DIO_Configure", ctypes.byref(_length()), ctypes.byref(latch), ctypes.byref(direction)
        )

    def names(self) -> tuple[tuple[str | None, ...], tuple[str | None, ...]]:
        """The names the device gives its lines and channels (DEVICE_GetNamesA, its
        --name and --dac-name): (16 line names, 4 channel names), None where a line or
        channel has none. A device that predates names raises Error code 1."""
        buffer = ctypes.create_string_buffer(NAMES_SIZE)
        self._call("DEVICE_GetNamesA", buffer, NAMES_SIZE)
        texts = [t.decode("utf-8") or None for t in buffer.raw.split(b"\0")[: LINES + CHANNELS]]
        found = (tuple(texts[:LINES]), tuple(texts[LINES:]))
        self._names = found
        return found

    def _numbered(self, index: SupportsIndex | str, kind: int) -> int:
        """A line (kind 0) or channel (kind 1) as a number; a str is one of the device's
        names, read once per Device: ValueError for a name the device does not give."""
        if not isinstance(index, str) or index[:1].isdigit() or index[:1] in ("", "-", "+"):
            # A number typed as text is no name: the checks say it is no int.
            return _arguments.line(index) if kind == 0 else _arguments.int32(index, "channel")
        names = self._names if self._names is not None else self.names()
        what = "line" if kind == 0 else "channel"
        try:
            return names[kind].index(index)
        except ValueError:
            given = ", ".join(n for n in names[kind] if n) or "none"
            raise ValueError(f"the device names no {what} {index!r} (it names {given})") from None

    def line(self, index: SupportsIndex | str) -> bool:
        """The level of one line, 0 to LINES - 1, or its name (one DIO_ReadAll). ValueError for
        another number or a name the device does not give."""
        bit = self._numbered(index, 0)
        return bool(self.levels >> bit & 1)

    def set_line(self, index: SupportsIndex | str, level: bool) -> None:
        """Sets one output line, 0 to LINES - 1, high or low and leaves every other line alone
        (DIO_WriteOutputs): a write another client makes meanwhile to other lines is
        kept. level is exactly 0, 1, False or True. An input line raises Error code
        87 and nothing is written, as the olvane tool refuses it (make it an output
        with set_direction). A device with firmware before 1.2.0 raises Error code 1. A line may be
        given by its name."""
        bit = self._numbered(index, 0)
        high = _arguments.level(level)
        try:
            self.write_outputs(1 << bit, (1 << bit) if high else 0)
        except Error as e:
            if e.code != ERROR_INVALID_PARAMETER:
                raise
            raise Error(e.code, e.call, f"line {bit} is an input; nothing was set. Make it an "
                        "output at its level with set_direction(LINE, True, LEVEL)") from None

    def write_outputs(self, mask: SupportsIndex, data: SupportsIndex) -> None:
        """write_masked for output lines only (DIO_WriteOutputs): the device refuses
        the whole request with Error code 87, changing nothing, when a line of the
        mask is an input as it serves it."""
        bits = ctypes.c_uint32(_arguments.word(mask, "mask"))
        word = ctypes.c_uint32(_arguments.word(data, "data"))
        self._call("DIO_WriteOutputs", ctypes.byref(_length()), ctypes.byref(bits), ctypes.byref(word))

    def write_masked(self, mask: SupportsIndex, data: SupportsIndex) -> None:
        """Sets the latch bit of each line whose mask bit is 1 to its bit in data, in
        one request the device applies at once (DIO_WriteMasked)."""
        bits = ctypes.c_uint32(_arguments.word(mask, "mask"))
        word = ctypes.c_uint32(_arguments.word(data, "data"))
        self._call("DIO_WriteMasked", ctypes.byref(_length()), ctypes.byref(bits), ctypes.byref(word))

    def pulse(self, mask: SupportsIndex, levels: SupportsIndex, ms: SupportsIndex) -> None:
        """Sets the lines whose mask bit is 1 to their bit in levels, and has the device
        put each back to its level from before after ms milliseconds (DIO_Pulse),
        whether or not this program is still there. Returns once the lines are set,
        not when the pulse ends. A write to a pulsing line ends that line's pulse
        where the write left it.

        ms is 1..60000: TypeError for a non-integer, ValueError outside. The device
        refuses with Error code 87 a mask without a line or with an input line, with
        5 lines a key may not drive, and with 21 while its watchdog is tripped.
        """
        bits = ctypes.c_uint32(_arguments.word(mask, "mask"))
        word = ctypes.c_uint32(_arguments.word(levels, "levels"))
        length = _arguments.pulse_ms(ms)
        self._call("DIO_Pulse", ctypes.byref(_length()), ctypes.byref(bits), ctypes.byref(word), length)

    def watchdog(self) -> WatchdogStatus:
        """The device's host watchdog (WDT_GetStatus), asked of the device now: its
        timeout (0 when it has none), armed, tripped, the trips since the device
        started and the ms since the last operator request. This call is an
        operator's request too: it feeds the watchdog."""
        values = [ctypes.c_uint32() for _ in range(5)]
        self._call("WDT_GetStatus", *(ctypes.byref(v) for v in values))
        timeout_ms, armed, tripped, trips, since_feed_ms = (v.value for v in values)
        return WatchdogStatus(timeout_ms, armed != 0, tripped != 0, trips, since_feed_ms)

    def clear_watchdog(self) -> None:
        """Clears a tripped watchdog (WDT_Clear): outputs accept changes again,
        nothing moves, the trip count stays, and the next operator request that
        changes an output arms it again. Clearing one that has not tripped does nothing. A monitor key raises
        Error code 5."""
        self._call("WDT_Clear")

    def configure_masked(
        self, mask: SupportsIndex, data: SupportsIndex, directions: SupportsIndex
    ) -> None:
        """Sets the latch bit and the direction (1 = input) of each line whose mask bit
        is 1 to its bits in data and directions, and leaves every other line alone, in
        one request the device applies whole or not at all (DIO_ConfigureMasked). A
        mask naming no line raises Error code 87."""
        bits = ctypes.c_uint32(_arguments.word(mask, "mask"))
        latch = ctypes.c_uint32(_arguments.word(data, "data"))
        direction = ctypes.c_uint32(_arguments.word(directions, "directions"))
        self._call(
            "DIO_ConfigureMasked",
            ctypes.byref(_length()),
            ctypes.byref(bits),
            ctypes.byref(latch),
            ctypes.byref(direction),
        )

    def set_direction(self, index: SupportsIndex | str, output: bool, level: bool = False) -> None:
        """Makes one line, 0 to LINES - 1, an output driving level from the start, or an input
        (output False; its latch bit cleared), and leaves every other line alone
        (DIO_ConfigureMasked): no other client's change to the directions is undone.
        output and level are exactly 0, 1, False or True."""
        bit = 1 << self._numbered(index, 0)
        as_output = _arguments.level(output, "output")
        high = _arguments.level(level) and as_output
        self.configure_masked(bit, bit if high else 0, 0 if as_output else bit)

    @property
    def identity(self) -> Identity:
        """Who the device is (GetDeviceInfoA): serial, model, firmware, session limit
        and sessions in use, asked of the device now."""
        serial = ctypes.create_string_buffer(_TEXT_SIZE)
        model = ctypes.create_string_buffer(_TEXT_SIZE)
        firmware = ctypes.c_uint32()
        limit = ctypes.c_uint32()
        in_use = ctypes.c_uint32()
        self._call(
            "GetDeviceInfoA",
            serial,
            _TEXT_SIZE,
            model,
            _TEXT_SIZE,
            ctypes.byref(firmware),
            ctypes.byref(limit),
            ctypes.byref(in_use),
        )
        version = firmware.value
        return Identity(
            serial=serial.value.decode("ascii", "replace"),
            model=model.value.decode("ascii", "replace"),
            firmware=(version >> 16, version >> 8 & 0xFF, version & 0xFF),
            session_limit=limit.value,
            sessions_in_use=in_use.value,
        )

    def wait_change(self, timeout: float, levels: SupportsIndex | None = None) -> int:
        """Waits until the line levels differ from levels (by default the levels
        now), or until timeout seconds have passed, and returns the levels then.

        The device answers as soon as the levels change (DIO_WaitChange): nothing
        polls. Each library call waits at most its budget (200 ms), so a longer
        timeout takes several calls. A device with firmware before 1.1.0 raises
        Error code 1.
        """
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
            raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
        if not timeout >= 0:
            raise ValueError("timeout must be 0 or more seconds")
        start = self.levels if levels is None else _arguments.word(levels, "levels")
        end = time.monotonic() + timeout
        while True:
            left_ms = max(0, int((end - time.monotonic()) * 1000))
            word = ctypes.c_uint32(start)
            self._call(
                "DIO_WaitChange", ctypes.byref(_length()), ctypes.byref(word), min(left_ms, _WAIT_MS)
            )
            if word.value != start or left_ms == 0:
                return word.value

    def watch(
        self,
        lines: Iterable[SupportsIndex | str] | None = None,
        timeout: float | None = None,
        levels: SupportsIndex | None = None,
    ) -> Iterator[Change]:
        """Yields a :class:`Change` (time, line, level) for each change of the given
        lines (all 16 by default), as the device reports it; ends after timeout
        seconds when one is given, else runs until the caller stops iterating.
        Changes count from levels, by default the levels when iterating starts: pass
        the levels shown to the user so that no change between is missed."""
        watched = 0
        for index in range(LINES) if lines is None else lines:
            watched |= 1 << self._numbered(index, 0)
        end = None if timeout is None else time.monotonic() + timeout
        levels = self.levels if levels is None else _arguments.word(levels, "levels")
        while end is None or time.monotonic() < end:
            step = _WAIT_MS / 1000 if end is None else max(0.0, min(_WAIT_MS / 1000, end - time.monotonic()))
            current = self.wait_change(step, levels)
            stamp = datetime.now(timezone.utc)
            changed = (current ^ levels) & watched
            levels = current
            for line in range(LINES):
                if changed >> line & 1:
                    yield Change(stamp, line, current >> line & 1)

    def changes(self, timeout: float | None = None) -> Iterator[StateChange]:
        """Yields every change of the device as the device pushes it
        (STATE_Subscribe, STATE_Next): the first is the state as it is now, then
        one :class:`StateChange` per change of levels, latch, directions, set
        volts, enable or the watchdog, from any client or source. Ends after
        timeout seconds when one is given. Acknowledges by itself, so an
        operator's iteration keeps the watchdog fed while it goes on. A device
        without the stream raises Error code 50 (ERROR_NOT_SUPPORTED)."""
        end = None if timeout is None else time.monotonic() + _seconds(timeout)
        self._call("STATE_Subscribe")
        words = (ctypes.c_uint64 * _STATE_WORDS)()
        volts = (ctypes.c_double * CHANNELS)()
        while end is None or time.monotonic() < end:
            left = _WAIT_MS if end is None else int(max(0.0, end - time.monotonic()) * 1000)
            count = ctypes.c_uint32(_STATE_WORDS)
            volt_count = ctypes.c_uint32(CHANNELS)
            try:
                self._call(
                    "STATE_Next", min(left, _WAIT_MS), words, ctypes.byref(count), volts,
                    ctypes.byref(volt_count),
                )
            except Error as e:
                if e.code == _TIMEOUT:
                    continue
                raise
            flags = words[7]
            yield StateChange(
                sequence=words[0], time_us=words[1], changed=words[2], lost=words[3],
                levels=words[4], latch=words[5], directions=words[6],
                volts=(volts[0], volts[1], volts[2], volts[3]),
                enabled=bool(flags & 1), armed=bool(flags & 2), tripped=bool(flags & 4),
                trips=words[8], snapshot=bool(flags & 8),
            )

    def wait_for(self, levels: dict[SupportsIndex, SupportsIndex], timeout: float) -> bool:
        """Waits until every line named has its level ({3: 1, 5: 0}), at most
        timeout seconds; True once they all have, False at the timeout. Follows
        the device's change stream, or on a device without it DIO_WaitChange."""
        mask = 0
        wanted = 0
        for index, level in levels.items():
            line = self._numbered(index, 0)
            if int(level) not in (0, 1):
                raise ValueError(f"the level of line {line} must be 0 or 1")
            mask |= 1 << line
            wanted |= int(level) << line
        end = time.monotonic() + _seconds(timeout)
        try:
            for change in self.changes(timeout):
                if change.levels & mask == wanted:
                    return True
            return False
        except Error as e:
            if e.code != _NOT_SUPPORTED:
                raise
        current = self.levels
        polling = False
        while current & mask != wanted:
            left = end - time.monotonic()
            if left <= 0:
                return False
            if not polling:
                try:
                    current = self.wait_change(min(left, _WAIT_MS / 1000), current)
                    continue
                except Error as e:
                    # Firmware 1.0 has no waits either: read every 20 ms.
                    if e.code != 1:
                        raise
                    polling = True
            time.sleep(min(left, 0.02))
            current = self.levels
        return True

    def range(self, channel: SupportsIndex | str) -> tuple[float, float]:
        """A channel's range in volts, (low, high) (DAC_GetRange); channels 0-3, or a
        channel's name wherever a channel is taken."""
        number = self._numbered(channel, 1)
        low = ctypes.c_double()
        high = ctypes.c_double()
        self._call("DAC_GetRange", number, 0, ctypes.byref(low), ctypes.byref(high))
        return low.value, high.value

    def output(self, channel: SupportsIndex | str, volts: float) -> None:
        """Sets a channel's output in volts (DAC_OutputV); channel -1 sets all four.
        The device clamps a value to the channel's range and drives it once enabled;
        a value past a channel's range warns with :class:`olvane.ClampWarning`
        (warnings.warn), as the olvane tool warns. The ranges are read first
        (DAC_GetRange), so a channel the device does not have raises before
        anything is set."""
        number = self._numbered(channel, 1)
        value = _arguments.volts(volts)
        clamped = []
        for each in range(CHANNELS) if number == ALL_CHANNELS else [number]:
            low, high = self.range(each)
            kept = min(max(value, low), high)
            if kept != value:
                clamped.append(f"channel {each} takes {low:g}..{high:g} V: {value:g} V is set as {kept:g} V")
        self._call("DAC_OutputV", number, value)
        for note in clamped:
            warnings.warn(note, ClampWarning, stacklevel=2)

    def dac_output(self, channel: SupportsIndex | str = -1) -> float | tuple[float, ...]:
        """What a channel is set to, in volts (DAC_GetOutputV): its last output value
        clamped to its range, driven while the outputs are enabled. Channels 0-3 give
        one float; -1 (the default) gives all four, channel 0 first."""
        number = self._numbered(channel, 1)
        volts, _ = self.dac_readback(number)
        return volts if number == ALL_CHANNELS else volts[0]

    def dac_enabled(self) -> bool:
        """True once the analog outputs are enabled (DAC_GetOutputV)."""
        return self.dac_readback(ALL_CHANNELS)[1]

    def dac_readback(self, channel: SupportsIndex | str = -1) -> tuple[tuple[float, ...], bool]:
        """Both of the above from one DAC_GetOutputV: (volts, enabled), volts holding
        the one channel asked for, or all four for -1."""
        number = self._numbered(channel, 1)
        volts = (ctypes.c_double * CHANNELS)()
        enabled = ctypes.c_uint32()
        self._call("DAC_GetOutputV", number, volts, ctypes.byref(enabled))
        count = CHANNELS if number == ALL_CHANNELS else 1
        return tuple(volts[:count]), enabled.value != 0

    def enable(self) -> None:
        """Enables the analog outputs (DAC_Enable); until then they stay at 0 V."""
        self._call("DAC_Enable")

    def disable(self) -> None:
        """Disables the analog outputs (DAC_Disable): 0 V until the next enable(), which
        drives the set volts again. A device that predates it raises Error code 1."""
        self._call("DAC_Disable")

    def close(self) -> None:
        """Ends the session (Disconnect). Waits for calls other threads have under way;
        closing a closed device does nothing. In a forked child it returns at once:
        the library closes only the child's copy of the connection."""
        with self._state:
            if self._closed:
                return
            self._closed = True
            self._state.wait_for(lambda: self._in_flight == 0)
        result = lib.Disconnect(self._handle)
        if result != 0:
            raise Error(result, "Disconnect")

    def __enter__(self) -> Device:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def __del__(self) -> None:
        # A forgotten device still frees its session; at interpreter exit the
        # library may already be gone, and then the process end frees it.
        try:
            if not self._closed:
                self._closed = True
                lib.Disconnect(self._handle)
        except Exception:
            pass

    def __repr__(self) -> str:
        return f"<olvane.Device {self._host!r} {'closed' if self._closed else 'open'}>"


# Every Device not yet collected, so that a forked child can let go of them.
_open_devices: weakref.WeakSet[Device] = weakref.WeakSet()


def _after_fork_in_child() -> None:
    for device in list(_open_devices):
        device._inherit()


os.register_at_fork(after_in_child=_after_fork_in_child)


def connect(host: str) -> Device:
    """Opens a session with the device at host (ConnectA) and returns it as a Device.

    host is any text the library takes: "a.b.c.d", "a.b.c.d:port", "[v6]:port",
    a host name or "name:port" (port 47800 when none is given). Returns within
    1.5 s; raises Error with the reason the library gives, e.g. 1225
    (ERROR_CONNECTION_REFUSED), 1203 (ERROR_NO_NET_OR_BAD_PATH) or 1460
    (ERROR_TIMEOUT). TypeError when host is not a str.
    """
    if not isinstance(host, str):
        raise TypeError(f"host must be a str, not {type(host).__name__}")
    encoded = host.encode("utf-8")
    if b"\0" in encoded:
        raise ValueError("host contains a NUL character")
    handle = lib.ConnectA(encoded, 0)
    if handle == 0:
        # The reason is per thread: read it on this thread before anything else runs.
        code = kernel.GetLastError()
        raise Error(code, "ConnectA", _refusal_advice(encoded) if code == ERROR_ACCESS_DENIED else "")
    return Device(handle, host)


def _refusal_advice(host: bytes) -> str:
    """The library's advice for a refused connect (GetConnectAdviceA), the olvane
    tool's words; the key file's problems before it are warned."""
    size = 1024
    needed = ctypes.c_uint32()
    for _ in range(3):
        text = ctypes.create_string_buffer(size)
        if lib.GetConnectAdviceA(host, text, size, ctypes.byref(needed)) != 0:
            return ""
        if needed.value <= size:
            *notes, advice = text.value.decode("utf-8", "replace").split("\n")
            for note in notes:
                warnings.warn(note, KeyFileWarning, stacklevel=3)
            return advice
        size = needed.value
    return ""
