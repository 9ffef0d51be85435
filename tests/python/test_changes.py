"""The device's change stream from Python: changes() yields the first snapshot
then every change in order; wait_for() and python3 -m olvane dio HOST wait
return once the lines have their levels, on a device with the stream and on
an older one."""

import subprocess
import sys
import threading
from pathlib import Path

import olvane
import pytest
from support import HANG, Emulator, wait_until


def followers(emulator, op):
    return Path(emulator.log_path).read_text(encoding="utf-8").count(f'"op":"{op}"')


def test_changes_start_with_the_state_then_follow_every_change_in_order(emulator):
    with olvane.connect(emulator.host) as writer, olvane.connect(emulator.host) as dev:
        seen = dev.changes(timeout=HANG)
        first = next(seen)
        assert first.sequence == 1 and first.snapshot and first.lost == 0
        assert first.directions == 0xFFFF
        writer.configure(data=0x0001, directions=0xFFFE)
        writer.output(2, 1.5)
        emulator.control("inputs * 0x0100")
        got = [next(seen) for _ in range(3)]
    assert [c.sequence for c in got] == [2, 3, 4]
    assert got[0].directions == 0xFFFE and got[0].levels & 1 == 1
    assert got[1].volts[2] == 1.5 and got[1].changed == olvane.device.CHANGED_VOLTS0 << 2
    assert got[2].levels & 0x0100 and got[2].changed & olvane.device.CHANGED_LEVELS
    assert all(c.lost == 0 for c in got)


@pytest.mark.parametrize("legacy", [False, True], ids=["stream", "legacy"])
def test_wait_for_and_the_cli_wait_return_once_the_lines_have_their_levels(legacy):
    args = ["--inputs", "static"] + (["--legacy"] if legacy else [])
    with Emulator(args=args) as emu:
        with olvane.connect(emu.host) as dev:
            assert dev.wait_for({3: 0}, timeout=0.05), "already so"
            assert not dev.wait_for({3: 1}, timeout=0.1)
            if not legacy:
                result = []
                waiter = threading.Thread(
                    target=lambda: result.append(dev.wait_for({3: 1, 4: 0}, timeout=HANG))
                )
                waiter.start()
                wait_until(lambda: followers(emu, "state_subscribe") >= 2, HANG)
                emu.control("inputs * 0x0008")
                waiter.join(HANG)
                assert result == [True]
        command = [sys.executable, "-m", "olvane", "dio", emu.host, "wait"]
        timed_out = subprocess.run(command + ["5=1", "--timeout", "0.2"], capture_output=True,
                                   text=True, timeout=HANG)
        assert timed_out.returncode == 1, timed_out.stderr
        emu.control("inputs * 0x0028")
        done = subprocess.run(command + ["5=1", "3=1", "--timeout", "5"], capture_output=True,
                              text=True, timeout=HANG)
        assert done.returncode == 0, done.stderr
