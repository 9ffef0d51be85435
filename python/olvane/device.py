"""A connection to one device: its digital lines and analog outputs."""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from types import TracebackType
from typing import Any, SupportsIndex

from . import _arguments
from ._library import kernel, lib
from .errors import ERROR_INVALID_HANDLE, Error

# OLVANE_LINE_WORD_SIZE of Olvane.h: the value the library's length words point at.
LINE_WORD_SIZE = 4

ALL_CHANNELS = -1
CHANNELS = 4
LINES = _arguments.LINES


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

    def line(self, index: SupportsIndex) -> bool:
        """The level of one line, 0-15 (one DIO_ReadAll). ValueError for another number."""
        bit = _arguments.line(index)
        return bool(self.levels >> bit & 1)

    def set_line(self, index: SupportsIndex, level: bool) -> None:
        """Writes the current levels with one line's bit changed (DIO_ReadAll, then
        DIO_WriteAll). Another client writing in between is overwritten: the
        library has no call that changes one bit alone.
        """
        bit = _arguments.line(index)
        if not isinstance(level, (bool, int)):
            raise TypeError(f"level must be a bool, not {type(level).__name__}")
        levels = self.levels
        self.write(levels | 1 << bit if level else levels & ~(1 << bit))

    def range(self, channel: SupportsIndex) -> tuple[float, float]:
        """A channel's range in volts, (low, high) (DAC_GetRange); channels 0-3."""
        number = _arguments.int32(channel, "channel")
        low = ctypes.c_double()
        high = ctypes.c_double()
        self._call("DAC_GetRange", number, 0, ctypes.byref(low), ctypes.byref(high))
        return low.value, high.value

    def output(self, channel: SupportsIndex, volts: float) -> None:
        """Sets a channel's output in volts (DAC_OutputV); channel -1 sets all four.
        The device clamps a value to the channel's range and drives it once enabled."""
        number = _arguments.int32(channel, "channel")
        self._call("DAC_OutputV", number, _arguments.volts(volts))

    def enable(self) -> None:
        """Enables the analog outputs (DAC_Enable); until then they stay at 0 V."""
        self._call("DAC_Enable")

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
        raise Error(kernel.GetLastError(), "ConnectA")
    return Device(handle, host)
