"""Pulses and the host watchdog from Python against real device processes: a pulse
the device ends with its client gone, what the device refuses, and the watchdog's
record through a trip and a clear."""

import time

import olvane
import pytest
from support import Emulator, run_python, wait_until


@pytest.fixture
def outputs(emulator):
    """The emulator with lines 0-3 outputs, all low."""
    with olvane.connect(emulator.host) as dev:
        dev.configure(data=0, directions=0xFFF0)
    return emulator


def test_a_pulse_ends_by_itself_with_the_client_gone(outputs):
    # The process pulses, then ends without closing its session.
    pulser = run_python(
        "-c",
        "import os, sys, olvane\n"
        "dev = olvane.connect(sys.argv[1])\n"
        "dev.pulse(0b0011, 0b0011, 2000)\n"
        "os._exit(0)\n",
        outputs.host,
    )
    assert pulser.returncode == 0, pulser.stderr
    assert outputs.state()["latch"] & 0b11 == 0b11, "set while the pulse lasts"
    wait_until(lambda: outputs.state()["latch"] & 0b11 == 0, what="the lines back")


# (mask, levels, ms, the code the device answers; 0 for none)
PULSES = [
    (0b0001, 0b0001, 1, 0),
    (0b1111, 0b0101, 60000, 0),
    (0b1_0000, 0b1_0000, 10, 87),  # line 4, an input
    (0x1_0000, 0x1_0000, 10, 87),  # no line of the 16
]


@pytest.mark.parametrize("mask, levels, ms, code", PULSES, ids=[f"{m:#x}/{ms}" for m, _, ms, _ in PULSES])
def test_what_the_device_takes_and_refuses(mask, levels, ms, code, outputs):
    with olvane.connect(outputs.host) as dev:
        if code == 0:
            dev.pulse(mask, levels, ms)
            if ms >= 1000:  # still pulsing when read
                assert dev.levels & mask == levels
            dev.write(0)  # ends every pulse where it leaves the lines
        else:
            with pytest.raises(olvane.Error) as raised:
                dev.pulse(mask, levels, ms)
            assert (raised.value.code, raised.value.call) == (code, "DIO_Pulse")
            assert dev.levels & 0xF == 0


def test_the_watchdog_through_a_trip_and_a_clear():
    with Emulator(args=["--inputs", "static", "--watchdog-ms", "400", "--safe", "0=high"]) as emu:
        with olvane.connect(emu.host) as dev:
            dev.configure(data=0, directions=0xFFFE)
            status = dev.watchdog()
            assert isinstance(status, olvane.WatchdogStatus)
            assert status._replace(since_feed_ms=0) == olvane.WatchdogStatus(
                timeout_ms=400, armed=True, tripped=False, trips=0, since_feed_ms=0
            )
            # Nobody asks now (the control port is no operator): it trips.
            wait_until(lambda: emu.state()["watchdog"]["tripped"], what="the trip")
            status = dev.watchdog()
            assert (status.armed, status.tripped, status.trips) == (False, True, 1)
            assert emu.state()["latch"] & 1 == 1, "the safe value"
            for refused in (lambda: dev.write(0), lambda: dev.pulse(1, 0, 10)):
                with pytest.raises(olvane.Error) as raised:
                    refused()
                assert (raised.value.code, raised.value.name) == (21, "ERROR_NOT_READY")
                assert "watchdog has tripped" in olvane.errors.explain(21, raised.value.call)
            dev.clear_watchdog()
            dev.write(0)
            assert emu.state()["latch"] & 1 == 0
            assert dev.watchdog().trips == 1, "the count stays"


def test_asking_only_who_the_device_is_keeps_it_fed_and_the_session_open():
    # dev.identity is a HELLO on the open session: a request like any other.
    args = ["--inputs", "static", "--watchdog-ms", "300", "--idle-s", "1", "--safe", "0=high"]
    with Emulator(args=args) as emu:
        with olvane.connect(emu.host) as dev:
            dev.configure(data=0, directions=0xFFFE)  # arms it
            until = time.monotonic() + 1.5  # five timeouts, past the idle limit
            while time.monotonic() < until:
                assert dev.identity.sessions_in_use == 1
            assert not emu.state()["watchdog"]["tripped"]
            assert emu.state()["latch"] & 1 == 0


def test_a_device_without_a_watchdog_says_so(emulator):
    with olvane.connect(emulator.host) as dev:
        status = dev.watchdog()
        assert (status.timeout_ms, status.armed, status.tripped, status.trips) == (0, False, False, 0)
        dev.clear_watchdog()  # nothing to clear: nothing happens
