"""A device that serves secured sessions only, reached without a key or with a
wrong one: olvane.Error with 5, and the olvane tool's advice, from the library."""

import itertools
import os
import subprocess
import warnings

import olvane
import pytest
from support import OLVANE_TOOL, Emulator, run_python

SECRET = "a" * 64

# (the client's key file, as written, and its mode; the advice; a part of
# each warning about the key file)
REFUSALS = [
    (None, 0, "this device requires a key: `olvane key new` on the board, then `olvane key add`",
     []),
    ("10.9.9.9 laptop " + SECRET, 0o600,
     "this device requires a key: `olvane key new` on the board, then `olvane key add`", []),
    ("{host} laptop " + "e" * 64, 0o600,
     "the device did not accept the key laptop (wrong secret, unknown name, or not allowed from "
     "this address)", []),
    ("{host} laptop " + SECRET, 0o644,
     "the key file is not used until that is mended, so no key was offered", ["has mode 644"]),
    ("{host} laptop\n10.9.9.9 laptop " + SECRET, 0o600,
     "the key file {keys} could not be read, or its line for this host is not HOST NAME SECRET, "
     "so no key was offered", [", line 1"]),
]


FRESH_SERIALS = itertools.count(70001)


@pytest.fixture
def keyed(tmp_path, monkeypatch):
    keys = tmp_path / "device.keys"
    fd = os.open(keys, os.O_WRONLY | os.O_CREAT, 0o600)
    os.write(fd, f"laptop operator {SECRET}\n".encode())
    os.close(fd)
    # A serial no other device of this process's scans had, heard afresh: the
    # library keeps what earlier tests' scans heard, and a port used again by
    # this device would otherwise carry another device's serial into the advice.
    serial = next(FRESH_SERIALS)
    with Emulator(args=["--keys", str(keys), "--first-serial", str(serial)]) as emu:
        monkeypatch.setenv("OLVANE_SCAN_TARGETS", "127.0.0.1")
        monkeypatch.setenv("OLVANE_DISCOVERY_PORT", str(emu.discovery_port))
        olvane.scan()
        yield emu


def client_keys(tmp_path, monkeypatch, text, mode, host):
    path = tmp_path / "client.keys"
    if text is not None:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, (text.format(host=host) + "\n").encode())
        os.close(fd)
        os.chmod(path, mode)
    monkeypatch.setenv("OLVANE_KEYS", str(path))
    return path


@pytest.mark.parametrize("text, mode, advice, warned", REFUSALS, ids=range(len(REFUSALS)))
def test_a_refused_connect_carries_the_tools_advice(text, mode, advice, warned, keyed, tmp_path,
                                                    monkeypatch):
    advice = advice.format(keys=client_keys(tmp_path, monkeypatch, text, mode, keyed.host))
    with warnings.catch_warnings(record=True) as seen, pytest.raises(olvane.Error) as raised:
        warnings.simplefilter("always")
        olvane.connect(keyed.host)
    assert (raised.value.code, raised.value.name, raised.value.call) == (
        5, "ERROR_ACCESS_DENIED", "ConnectA")
    assert raised.value.advice == advice
    assert str(raised.value) == f"error 5 (ERROR_ACCESS_DENIED) from ConnectA: {advice}"
    assert [w.category for w in seen] == [olvane.KeyFileWarning] * len(warned)
    for warning, part in zip(seen, warned):
        assert part in str(warning.message)
    for secret in (SECRET, "e" * 64):
        assert secret not in str(raised.value) + "".join(str(w.message) for w in seen)


@pytest.mark.parametrize("text, mode, advice, warned", REFUSALS, ids=range(len(REFUSALS)))
def test_both_command_lines_say_the_same_of_a_refusal(text, mode, advice, warned, keyed, tmp_path,
                                                      monkeypatch):
    if not OLVANE_TOOL.exists():
        pytest.skip(f"{OLVANE_TOOL} is not built")
    advice = advice.format(keys=client_keys(tmp_path, monkeypatch, text, mode, keyed.host))
    ours = run_python("-m", "olvane", "dio", keyed.host, "read")
    tool = subprocess.run([str(OLVANE_TOOL), "dio", keyed.host, "read"],
                          capture_output=True, text=True, timeout=60)
    assert (ours.returncode, ours.stdout, ours.stderr) == (tool.returncode, tool.stdout, tool.stderr)
    assert tool.stderr.endswith(f"from ConnectA: {advice}\n")
