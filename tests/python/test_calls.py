"""Every call of the package against the real library and the real emulator."""

import os

import olvane
import pytest
from support import Emulator, wait_until


def test_scan_lists_the_emulated_devices(monkeypatch):
    with Emulator(args=["--devices", "3"]) as emu:
        monkeypatch.setenv("OLVANE_DISCOVERY_PORT", str(emu.discovery_port))
        assert sorted(olvane.scan()) == sorted(host for _, host in emu.devices)


def test_scan_grows_its_buffer_past_the_first_size(monkeypatch):
    # Twelve host texts of 16 characters need three times this first buffer.
    monkeypatch.setattr(olvane.scanning, "FIRST_BUFFER", 64)
    with Emulator(args=["--devices", "12"]) as emu:
        monkeypatch.setenv("OLVANE_DISCOVERY_PORT", str(emu.discovery_port))
        assert sorted(olvane.scan()) == sorted(host for _, host in emu.devices)


def test_scan_finds_nothing_where_no_device_answers(monkeypatch):
    with Emulator() as emu:
        emu.control("discovery * off")
        monkeypatch.setenv("OLVANE_DISCOVERY_PORT", str(emu.discovery_port))
        assert olvane.scan() == []


def test_digital_lines(emulator):
    emulator.control("inputs * 0x00F0")
    with olvane.connect(emulator.host) as dev:
        assert dev.directions == 0xFFFF
        assert dev.levels == 0x00F0

        dev.configure(data=0x0003, directions=0xFFFC)
        state = emulator.state()
        assert (state["latch"], state["direction"]) == (0x0003, 0xFFFC)
        assert dev.directions == 0xFFFC
        assert dev.levels == 0x00F3

        dev.write(0x0001)
        assert emulator.state()["latch"] == 0x0001
        # Input line 4 reads its level (1); its latch stays 0.
        assert dev.latch == 0x0001

        dev.write(0x0101)
        assert dev.latch == 0x0101 and dev.levels & 0x0100 == 0
        dev.write(0x0001)
        assert [dev.line(i) for i in range(8)] == [True, False, False, False] + [True] * 4

        dev.set_line(1, True)
        assert emulator.state()["latch"] & 0x3 == 0x3
        dev.set_line(0, False)
        assert emulator.state()["latch"] & 0x3 == 0x2
        assert dev.line(1) and not dev.line(0)


def test_directions_change_one_line_at_a_time(emulator):
    with olvane.connect(emulator.host) as dev:
        dev.configure(data=0x0001, directions=0xFFFE)
        dev.set_direction(8, True, True)  # an input becomes an output, high at once
        dev.set_direction(9, True)  # low by default
        state = emulator.state()
        assert (state["direction"], state["latch"]) == (0xFCFE, 0x0101)
        dev.set_direction(0, False)  # line 0 an input; 8 and 9 as they were
        state = emulator.state()
        assert (state["direction"], state["latch"]) == (0xFCFF, 0x0100)
        dev.configure_masked(0x0300, 0x0200, 0x0100)
        state = emulator.state()
        assert (state["direction"], state["latch"]) == (0xFDFF, 0x0200)
        with pytest.raises(olvane.Error) as raised:
            dev.configure_masked(0x1_0000, 0, 0)  # names no line
        assert raised.value.code == 87
        assert emulator.state()["direction"] == 0xFDFF


def test_words_past_16_bits_reach_the_device_which_ignores_them(emulator):
    with olvane.connect(emulator.host) as dev:
        dev.configure(data=0xFFFF_0005, directions=0xFFFF_FFF0)
        assert dev.directions == 0xFFF0
        assert dev.levels & 0xF == 0x5


def test_analog_outputs(emulator):
    with olvane.connect(emulator.host) as dev:
        ranges = [dev.range(ch) for ch in range(olvane.CHANNELS)]
        assert ranges == [(ch["low"], ch["high"]) for ch in emulator.state()["dac"]]

        dev.output(0, 1.25)
        with pytest.warns(olvane.ClampWarning):
            dev.output(1, 99)  # an int is volts too; the device clamps it
        dac = emulator.state()["dac"]
        assert (dac[0]["set"], dac[0]["output"]) == (1.25, 0.0)  # not enabled yet

        dev.enable()
        dac = emulator.state()["dac"]
        assert dac[0]["output"] == 1.25
        assert dac[1]["output"] == ranges[1][1]

        with pytest.warns(olvane.ClampWarning, match="channel 1 takes 0..5 V: -0.5 V is set as 0 V"):
            dev.output(olvane.ALL_CHANNELS, -0.5)
        assert [ch["set"] for ch in emulator.state()["dac"]] == [-0.5] * 4


def test_analog_outputs_read_back(emulator):
    with olvane.connect(emulator.host) as dev:
        assert dev.dac_output() == (0.0, 0.0, 0.0, 0.0)
        assert dev.dac_enabled() is False
        dev.output(olvane.ALL_CHANNELS, 2.5)
        dev.output(3, -1.25)
        with pytest.warns(olvane.ClampWarning):
            dev.output(1, 99)  # clamped to its 5 V
        assert dev.dac_output(olvane.ALL_CHANNELS) == (2.5, 5.0, 2.5, -1.25)
        assert dev.dac_output(3) == -1.25
        assert isinstance(dev.dac_output(0), float)
        dev.enable()
        assert dev.dac_enabled() is True
        assert dev.dac_readback(3) == ((-1.25,), True)
        with pytest.raises(olvane.Error) as raised:
            dev.dac_output(4)
        assert raised.value.code == 87


def test_close_ends_the_session_and_is_idempotent(emulator):
    dev = olvane.connect(emulator.host)
    assert emulator.state()["sessions"] == 1 and not dev.closed
    assert dev.host == emulator.host
    dev.close()
    dev.close()
    assert dev.closed and "closed" in repr(dev)
    wait_until(lambda: emulator.state()["sessions"] == 0, what="the session to end")


def test_a_forgotten_device_frees_its_session(emulator):
    olvane.connect(emulator.host)  # dropped at once
    wait_until(lambda: emulator.state()["sessions"] == 0, what="the session to end")


def test_the_library_named_by_the_environment_is_the_one_loaded():
    assert os.path.samefile(olvane._library.lib._name, os.environ["OLVANE_LIBRARY"])
