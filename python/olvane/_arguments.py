"""Checks of the values a caller passes, before any reaches the library.

ctypes would wrap an int that does not fit a 32-bit argument without a word,
and reports a wrong type as ctypes.ArgumentError; these checks turn both into
the exceptions Python code expects.
"""

from __future__ import annotations

import numbers
import operator
from typing import SupportsIndex

from ._library import LINE_COUNT

WORD_MAX = 0xFFFF_FFFF
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
LINES = LINE_COUNT
# A pulse's length in ms, as the device takes it.
PULSE_MS_MIN = 1
PULSE_MS_MAX = 60000


def _integer(value: SupportsIndex, what: str) -> int:
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an int, not {type(value).__name__}") from None


def word(value: SupportsIndex, what: str) -> int:
    """A 32-bit word: TypeError for a non-integer, OverflowError outside 0..0xFFFFFFFF."""
    number = _integer(value, what)
    if not 0 <= number <= WORD_MAX:
        raise OverflowError(f"{what} {number:#x} does not fit 32 bits (0..0xffffffff)")
    return number


def int32(value: SupportsIndex, what: str) -> int:
    """A signed 32-bit number: TypeError for a non-integer, OverflowError outside its range."""
    number = _integer(value, what)
    if not INT32_MIN <= number <= INT32_MAX:
        raise OverflowError(f"{what} {number} does not fit a signed 32-bit int")
    return number


def line(value: SupportsIndex) -> int:
    """A line number: TypeError for a non-integer, ValueError outside 0..15."""
    number = _integer(value, "line")
    if not 0 <= number < LINES:
        raise ValueError(f"line {number} is not one of 0..{LINES - 1}")
    return number


def pulse_ms(value: SupportsIndex) -> int:
    """A pulse's length in ms: TypeError for a non-integer (a bool included: True is
    no length), ValueError outside 1..60000."""
    if isinstance(value, bool):
        raise TypeError("ms must be an int, not bool")
    number = _integer(value, "ms")
    if not PULSE_MS_MIN <= number <= PULSE_MS_MAX:
        raise ValueError(f"ms {number} is not one of {PULSE_MS_MIN}..{PULSE_MS_MAX}")
    return number


def level(value: object, name: str = "level") -> bool:
    """A line level, or another yes/no argument called name: exactly 0, 1, False
    or True. TypeError for another type, ValueError for another int (2 is no
    level, and must not read as high)."""
    if isinstance(value, bool):
        return value
    if not isinstance(value, int):
        raise TypeError(f"{name} must be a bool or 0/1, not {type(value).__name__}")
    if value not in (0, 1):
        raise ValueError(f"{name} {value} is not 0 or 1")
    return value == 1


def volts(value: float) -> float:
    """Volts as a float: TypeError for anything but a real number. A value that is
    not finite goes on to the device, which refuses it with code 87."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"volts must be a number, not {type(value).__name__}")
    return float(value)
