"""Olvane network I/O devices from Python, through libOlvane.so.1 itself.

A script sees exactly what the programs see: every function and method here
is one call of the device library (ctypes, no compiled extension)::

    import olvane

    print(olvane.scan())                           # ['192.168.1.20', ...]
    with olvane.connect("127.0.0.1:47800") as dev:
        dev.configure(data=0x0001, directions=0xfffe)  # line 0 an output, high
        print(hex(dev.levels), dev.range(0))
        dev.output(0, 1.25)
        dev.enable()

Functions:
    scan() -> list[str]          host texts of the devices a network scan found
    connect(host) -> Device      a session with one device (a context manager)

Device:
    directions, levels           the direction word (1 = input) and line levels
    write(word), configure(data=, directions=)
    line(i), set_line(i, level)  one line, 0 to LINES - 1; set_line leaves the others alone,
                                 and an input line raises Error code 87
    write_masked(mask, data)     the lines of a mask in one write;
    write_outputs(mask, data)    the same, refused whole if one is an input
    pulse(mask, levels, ms)      the lines of a mask for ms (1-60000); the device
                                 puts them back, whether or not the caller is there
    watchdog() -> WatchdogStatus(timeout_ms, armed, tripped, trips, since_feed_ms)
    clear_watchdog()             outputs accept changes again after a trip
    set_direction(i, output, level=False)   one line an output at level, or an
                                 input; configure_masked(mask, data, directions)
    identity                     Identity(serial, model, firmware, session_limit,
                                 sessions_in_use)
    wait_change(timeout, levels=None) -> levels once they differ, or at the timeout
    watch(lines=None, timeout=None)   yields Change(time, line, level) per change
    changes(timeout=None)        yields StateChange(sequence, time_us, changed, lost,
                                 levels, ..., snapshot) for every change the device
                                 pushes, from any source; lost > 0 says how many a
                                 lagging reader missed
    wait_for({3: 1}, timeout) -> True once every line named has its level
    range(ch), output(ch, volts), enable()   analog outputs 0-3, -1 = all four;
                                 volts past a range warn with ClampWarning
    dac_output(ch=-1), dac_enabled()         what they are set to, read back;
    dac_readback(ch=-1) -> (volts, enabled)  both from one request
    close(), closed, host

Errors: a failed call raises :class:`Error` with .code (a Windows system error
code, e.g. 1225), .name ("ERROR_CONNECTION_REFUSED"), .call ("ConnectA") and
.advice (the olvane tool's advice, e.g. for a keyed device's refusal; the
key file's problems found then are warned with KeyFileWarning);
ERROR_NAMES maps codes to names. A closed device raises Error code 6
(ERROR_INVALID_HANDLE). A value of the wrong type raises TypeError; a word
outside 0..0xFFFFFFFF or a channel outside a signed 32-bit int raises
OverflowError; a line outside 0..LINES - 1 raises ValueError.

The library is loaded as the dynamic loader finds libOlvane.so.1, or from the
path in the environment variable OLVANE_LIBRARY (a build tree:
OLVANE_LIBRARY=<build>/lib/libOlvane.so.1). Without it, importing olvane
raises ImportError.

From a terminal, ``python3 -m olvane scan|dio|dac|watchdog|ping`` works like
the olvane tool.
"""

from .device import (
    ALL_CHANNELS,
    CHANNELS,
    LINES,
    Change,
    Device,
    Identity,
    StateChange,
    WatchdogStatus,
    connect,
)
from .errors import ERROR_NAMES, ClampWarning, Error, KeyFileWarning, error_name
from .scanning import scan

__all__ = [
    "ALL_CHANNELS",
    "CHANNELS",
    "Change",
    "ClampWarning",
    "StateChange",
    "ERROR_NAMES",
    "LINES",
    "Device",
    "Error",
    "Identity",
    "KeyFileWarning",
    "WatchdogStatus",
    "connect",
    "error_name",
    "scan",
]
