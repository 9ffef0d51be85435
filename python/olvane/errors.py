"""The exception every failed library call raises, and the names of its codes."""

from __future__ import annotations

# Windows system error codes the library and the devices report, by their
# Windows names. Kept equal to the C++ table by a test.
ERROR_NAMES: dict[int, str] = {
    0: "ERROR_SUCCESS",
    1: "ERROR_INVALID_FUNCTION",
    4: "ERROR_TOO_MANY_OPEN_FILES",
    5: "ERROR_ACCESS_DENIED",
    6: "ERROR_INVALID_HANDLE",
    8: "ERROR_NOT_ENOUGH_MEMORY",
    13: "ERROR_INVALID_DATA",
    21: "ERROR_NOT_READY",
    31: "ERROR_GEN_FAILURE",
    50: "ERROR_NOT_SUPPORTED",
    87: "ERROR_INVALID_PARAMETER",
    122: "ERROR_INSUFFICIENT_BUFFER",
    170: "ERROR_BUSY",
    1203: "ERROR_NO_NET_OR_BAD_PATH",
    1222: "ERROR_NO_NETWORK",
    1225: "ERROR_CONNECTION_REFUSED",
    1236: "ERROR_CONNECTION_ABORTED",
    1460: "ERROR_TIMEOUT",
}

ERROR_INVALID_HANDLE = 6
ERROR_ACCESS_DENIED = 5
ERROR_INVALID_PARAMETER = 87


# What a code means in plain words, and what to do: the olvane tool's texts
# (olvane/tool/ErrorNames.cpp), so that python3 -m olvane says the same.
_MEANINGS: dict[int, str] = {
    1: "the device does not know this operation ({call}): its olvane-device predates it; "
    "update the device",
    4: "this process has no file descriptor left; close other connections",
    5: "refused by the device: the key's role or restrictions do not allow it, or the board's "
    "own permissions; the device's log says which",
    6: "the connection is closed",
    8: "this machine ran out of memory",
    13: "the answer was outside the protocol: is this an Olvane device?",
    21: "the device's watchdog has tripped: outputs refuse changes until an operator clears "
    "it (olvane watchdog HOST clear)",
    31: "the device failed to carry out the request",
    87: "the device refused an argument",
    1203: "the host is malformed or its name does not resolve: check the host text",
    1222: "no route to the host: check the network and the address",
    1225: "nothing listens on that port: is olvane-device running there, on that port?",
    1236: "the device closed the connection",
    1460: "the device did not answer in time: is it up and reachable?",
}


def explain(code: int, call: str) -> str:
    """What code means from call, in plain words, and what to do; "" when there is
    nothing more to say."""
    if code == 5 and call == "ConnectA":
        return "the device refused the session: it requires a key, or did not accept ours"
    if code == 170:
        if call == "ConnectA":
            return ("all of the device's sessions are in use: close another client or raise "
                    "its --sessions")
        return "a line is held by another program on the device"
    if code == 1 and call in ("DIO_WriteMasked", "DIO_WaitChange"):
        # The pulse and the watchdog came without a firmware number of their own.
        return ("the device does not know this operation: its firmware predates it "
                f"({call} needs firmware 1.1.0); update the device")
    return _MEANINGS.get(code, "").format(call=call)


def error_name(code: int) -> str:
    """The Windows name of a code, e.g. "ERROR_TIMEOUT" for 1460; "unknown" when it has none."""
    return ERROR_NAMES.get(code, "unknown")


class Error(Exception):
    """A library call failed, or a device answered with a non-zero status.

    Attributes:
        code: the Windows system error code (e.g. 1225).
        name: its Windows name (e.g. "ERROR_CONNECTION_REFUSED"), "unknown" when it has none.
        call: the library call that failed (e.g. "ConnectA").
        advice: what is known beyond the code, as the olvane tool says it
            (e.g. for a keyed device refusing a connect: "this device requires
            a key: ..."); "" when there is nothing more.

    ``str()`` reads like the olvane tool's message:
    ``error 1225 (ERROR_CONNECTION_REFUSED) from ConnectA``, then ``: advice``.
    """

    code: int
    name: str
    call: str
    advice: str

    def __init__(self, code: int, call: str, advice: str = "") -> None:
        self.code = code
        self.name = error_name(code)
        self.call = call
        self.advice = advice
        super().__init__(code, call)

    def __str__(self) -> str:
        text = f"error {self.code} ({self.name}) from {self.call}"
        return f"{text}: {self.advice}" if self.advice else text

    def __repr__(self) -> str:
        if self.advice:
            return f"olvane.Error({self.code}, {self.call!r}, {self.advice!r})"
        return f"olvane.Error({self.code}, {self.call!r})"


class ClampWarning(UserWarning):
    """Device.output was asked for volts outside a channel's range: the device sets
    the end of the range instead, as the olvane tool warns."""


class KeyFileWarning(UserWarning):
    """A problem with the user's key file, found when a device refused a connect:
    a line it skips, or a mode that keeps it from being used, as the olvane tool
    warns."""
