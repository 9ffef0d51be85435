"""Finding devices on the network."""

from __future__ import annotations

import ctypes

from ._arguments import WORD_MAX
from ._library import lib
from .errors import Error

# The scan retry rule of olvane/library/include/OlvaneClient.hpp (and
# docs/library.md): 1024 characters first, then twice the length the library
# reported, at most 8 calls. The library keeps a list that did not fit for the
# next call with room enough, so a retry seldom scans again.
FIRST_BUFFER = 1024
MAX_TRIES = 8


def scan() -> list[str]:
    """Lists the devices that answer a network scan (ScanForDevicesA), as host texts
    to pass to :func:`olvane.connect`: "a.b.c.d", or "a.b.c.d:port" off port 47800.

    Probes go to every up IPv4 interface's broadcast address and to loopback;
    a scan takes about half a second. Raises Error when the scan fails.
    """
    size = FIRST_BUFFER
    for _ in range(MAX_TRIES):
        buffer = ctypes.create_string_buffer(size)
        required = ctypes.c_uint32()
        result = lib.ScanForDevicesA(size, buffer, ctypes.byref(required))
        if result != 0:
            raise Error(result, "ScanForDevicesA")
        if required.value <= size:
            text = buffer.raw[: required.value].decode("ascii", errors="replace")
            return [host for host in text.split("\n") if host]
        size = min(required.value * 2, WORD_MAX)
    raise RuntimeError(f"the device list kept growing over {MAX_TRIES} scans")
