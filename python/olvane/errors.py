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
    31: "ERROR_GEN_FAILURE",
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


def error_name(code: int) -> str:
    """The Windows name of a code, e.g. "ERROR_TIMEOUT" for 1460; "unknown" when it has none."""
    return ERROR_NAMES.get(code, "unknown")


class Error(Exception):
    """A library call failed, or a device answered with a non-zero status.

    Attributes:
        code: the Windows system error code (e.g. 1225).
        name: its Windows name (e.g. "ERROR_CONNECTION_REFUSED"), "unknown" when it has none.
        call: the library call that failed (e.g. "ConnectA").

    ``str()`` reads like the olvane tool's message:
    ``error 1225 (ERROR_CONNECTION_REFUSED) from ConnectA``.
    """

    code: int
    name: str
    call: str

    def __init__(self, code: int, call: str) -> None:
        self.code = code
        self.name = error_name(code)
        self.call = call
        super().__init__(code, call)

    def __str__(self) -> str:
        return f"error {self.code} ({self.name}) from {self.call}"

    def __repr__(self) -> str:
        return f"olvane.Error({self.code}, {self.call!r})"
