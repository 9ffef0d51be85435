"""Loads libOlvane.so.1 and declares the types of its calls.

Every call has argtypes and restype, so ctypes converts or refuses each
argument instead of guessing an int and truncating it.
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path

LIBRARY_NAME = "libOlvane.so.1"
KERNEL_NAME = "libwinkernel.so.1"
LIBRARY_VARIABLE = "OLVANE_LIBRARY"

# Written at install time beside this file: where the library that was
# installed with this package lies, relative to the package folder. A package
# installed into a private prefix then finds its own library without
# LD_LIBRARY_PATH.
_INSTALLED_NEXT_TO = Path(__file__).with_name("_installed_library.txt")

u32 = ctypes.c_uint32
i32 = ctypes.c_int32
p_u32 = ctypes.POINTER(u32)
p_double = ctypes.POINTER(ctypes.c_double)

_SIGNATURES: dict[str, list[type]] = {
    "ScanForDevicesA": [u32, ctypes.c_char_p, p_u32],
    "ConnectA": [ctypes.c_char_p, u32],
    "Disconnect": [u32],
    "DIO_ReadDirection": [u32, p_u32, p_u32],
    "DIO_ReadAll": [u32, p_u32, p_u32],
    "DIO_WriteAll": [u32, p_u32, p_u32],
    "DIO_Configure": [u32, p_u32, p_u32, p_u32],
    "DAC_GetRange": [u32, i32, i32, p_double, p_double],
    "DAC_OutputV": [u32, i32, ctypes.c_double],
    "DAC_Enable": [u32],
    # OLVANE_1.1
    "GetDeviceInfoA": [u32, ctypes.c_char_p, u32, ctypes.c_char_p, u32, p_u32, p_u32, p_u32],
    "DIO_WriteMasked": [u32, p_u32, p_u32, p_u32],
    "DIO_WaitChange": [u32, p_u32, p_u32, u32],
    # OLVANE_1.2
    "DIO_Pulse": [u32, p_u32, p_u32, p_u32, u32],
    "WDT_GetStatus": [u32, p_u32, p_u32, p_u32, p_u32, p_u32],
    "WDT_Clear": [u32],
    "DIO_ConfigureMasked": [u32, p_u32, p_u32, p_u32, p_u32],
    "DAC_GetOutputV": [u32, i32, p_double, p_u32],
    "DIO_ReadLatch": [u32, p_u32, p_u32],
    "DIO_WriteOutputs": [u32, p_u32, p_u32, p_u32],
    # OLVANE_1.3
    "GetConnectAdviceA": [ctypes.c_char_p, ctypes.c_char_p, u32, p_u32],
    "DAC_Disable": [u32],
    "DEVICE_GetNamesA": [u32, ctypes.c_char_p, u32],
    "STATE_Subscribe": [u32],
    "STATE_Next": [u32, u32, ctypes.POINTER(ctypes.c_uint64), p_u32, p_double, p_u32],
}


def _candidates() -> list[str]:
    """Where to look, in order: the environment, the installed copy, the loader's search."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        # A named path is the only one tried: a build tree must never fall back
        # to some other installed library silently.
        return [named]
    found: list[str] = []
    try:
        relative = _INSTALLED_NEXT_TO.read_text(encoding="utf-8").strip()
    except OSError:
        relative = ""
    if relative:
        installed = Path(os.path.normpath(_INSTALLED_NEXT_TO.parent / relative))
        if installed.exists():
            found.append(str(installed))
    found.append(LIBRARY_NAME)
    return found


def _load() -> tuple[ctypes.CDLL, ctypes.CDLL]:
    errors: list[str] = []
    for candidate in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as e:
            errors.append(str(e))
            continue
        # The library links its kernel library, so the loader already has it
        # and hands back that very copy: the same per-thread last-error value.
        return library, ctypes.CDLL(KERNEL_NAME)
    raise ImportError(
        "olvane: cannot load the device library ("
        + "; ".join(errors)
        + "). Install the Debian package libolvane1, or build the source tree and set "
        + f"{LIBRARY_VARIABLE}=<build>/lib/{LIBRARY_NAME}",
        name=LIBRARY_NAME,
    )


def _declare(library: ctypes.CDLL, kernel: ctypes.CDLL) -> None:
    for name, argtypes in _SIGNATURES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = u32
    kernel.GetLastError.argtypes = []
    kernel.GetLastError.restype = u32


lib, kernel = _load()
# The device's shape, as the library exports it (Olvane.h's OLVANE_LINE_COUNT
# and OLVANE_CHANNEL_COUNT).
LINE_COUNT = u32.in_dll(lib, "OlvaneLineCount").value
CHANNEL_COUNT = u32.in_dll(lib, "OlvaneChannelCount").value
_declare(lib, kernel)
