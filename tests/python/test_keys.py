"""A device that serves secured sessions only, reached without a key: olvane.Error with 5."""

import os

import olvane
import pytest
from support import Emulator


def test_keyless_connect_to_a_keyed_device_is_access_denied(tmp_path, monkeypatch):
    keys = tmp_path / "device.keys"
    fd = os.open(keys, os.O_WRONLY | os.O_CREAT, 0o600)
    os.write(fd, b"bench operator " + b"a" * 64 + b"\n")
    os.close(fd)
    monkeypatch.setenv("OLVANE_KEYS", str(tmp_path / "no-client-keys"))
    with Emulator(args=["--keys", str(keys)]) as emu:
        with pytest.raises(olvane.Error) as raised:
            olvane.connect(emu.host)
    assert (raised.value.code, raised.value.name, raised.value.call) == (
        5, "ERROR_ACCESS_DENIED", "ConnectA")
