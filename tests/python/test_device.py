"""The Device object's own rules: closing, sharing between threads, argument checks."""

import os
import threading
import time
import warnings

import olvane
import pytest
from support import HANG, Emulator, wait_until

# Every device call, as the library call it makes first.
CALLS = [
    ("DIO_ReadDirection", lambda d: d.directions),
    ("DIO_ReadAll", lambda d: d.levels),
    ("DIO_ReadLatch", lambda d: d.latch),
    ("DIO_WriteAll", lambda d: d.write(1)),
    ("DIO_Configure", lambda d: d.configure(data=1, directions=0xFFFE)),
    ("DIO_ReadAll", lambda d: d.line(3)),
    ("DIO_WriteOutputs", lambda d: d.set_line(3, True)),
    ("DIO_WriteOutputs", lambda d: d.write_outputs(1, 1)),
    ("DIO_WriteMasked", lambda d: d.write_masked(1, 1)),
    ("DIO_WaitChange", lambda d: d.wait_change(0, 0)),
    ("GetDeviceInfoA", lambda d: d.identity),
    ("DAC_GetRange", lambda d: d.range(0)),
    ("DAC_GetRange", lambda d: d.output(0, 1.0)),
    ("DAC_Enable", lambda d: d.enable()),
    ("DAC_Disable", lambda d: d.disable()),
    ("DEVICE_GetNamesA", lambda d: d.names()),
    ("DIO_Pulse", lambda d: d.pulse(1, 1, 10)),
    ("WDT_GetStatus", lambda d: d.watchdog()),
    ("WDT_Clear", lambda d: d.clear_watchdog()),
    ("DIO_ConfigureMasked", lambda d: d.configure_masked(1, 1, 0)),
    ("DIO_ConfigureMasked", lambda d: d.set_direction(3, True, True)),
    ("DAC_GetOutputV", lambda d: d.dac_output(0)),
    ("DAC_GetOutputV", lambda d: d.dac_enabled()),
    ("DAC_GetOutputV", lambda d: d.dac_readback(1)),
]


class RecordingLibrary:
    """The real library, with each call recorded and the calls under way counted."""

    def __init__(self, real):
        self._real = real
        self._lock = threading.Lock()
        self.calls = []
        self.under_way = 0
        self.under_way_at_disconnect = []

    def __getattr__(self, name):
        function = getattr(self._real, name)

        def call(*args):
            with self._lock:
                self.calls.append(name)
                if name == "Disconnect":
                    self.under_way_at_disconnect.append(self.under_way)
                self.under_way += 1
            try:
                return function(*args)
            finally:
                with self._lock:
                    self.under_way -= 1

        return call


@pytest.fixture
def library(monkeypatch):
    recording = RecordingLibrary(olvane.device.lib)
    monkeypatch.setattr(olvane.device, "lib", recording)
    return recording


@pytest.mark.parametrize("call, action", CALLS, ids=[f"{i}-{c}" for i, (c, _) in enumerate(CALLS)])
def test_a_closed_device_raises_code_6_without_calling_the_library(call, action, emulator, library):
    dev = olvane.connect(emulator.host)
    dev.close()
    library.calls.clear()
    with pytest.raises(olvane.Error) as raised:
        action(dev)
    assert (raised.value.code, raised.value.name) == (6, "ERROR_INVALID_HANDLE")
    assert raised.value.call == call
    assert library.calls == []


def test_leaving_the_block_by_an_exception_closes_the_device(emulator, library):
    with pytest.raises(KeyError):
        with olvane.connect(emulator.host) as dev:
            assert emulator.state()["sessions"] == 1
            raise KeyError("from the block")
    assert dev.closed and library.calls == ["ConnectA", "Disconnect"]
    wait_until(lambda: emulator.state()["sessions"] == 0, what="the session to end")


def test_close_waits_for_calls_under_way_and_refuses_the_rest(emulator, library):
    """Threads read levels while another closes: each read gives the levels or code 6,
    and Disconnect runs only when no call is under way."""
    emulator.control("inputs * 0x0042")
    dev = olvane.connect(emulator.host)
    values, codes = [], []
    lock = threading.Lock()
    readers_count = 4
    started = threading.Barrier(readers_count + 1)

    def read():
        started.wait()
        for _ in range(2000):
            try:
                value = dev.levels
            except olvane.Error as e:
                with lock:
                    codes.append(e.code)
                return
            with lock:
                values.append(value)

    readers = [threading.Thread(target=read) for _ in range(readers_count)]
    for r in readers:
        r.start()
    started.wait()
    wait_until(lambda: len(values) >= 2 * readers_count, what="some reads before closing")
    dev.close()
    for r in readers:
        r.join(HANG)
    assert not any(r.is_alive() for r in readers)
    assert set(values) == {0x0042} and codes == [6] * readers_count
    assert library.under_way_at_disconnect == [0]
    assert library.calls[-1] == "Disconnect"


# (exception, expression with the open device as d)
BAD_ARGUMENTS = [
    (TypeError, "d.write('1')"),
    (TypeError, "d.write(1.0)"),
    (TypeError, "d.write(None)"),
    (TypeError, "d.configure(data=b'1', directions=0)"),
    (TypeError, "d.configure(data=0, directions=0.5)"),
    (TypeError, "d.line('3')"),
    (TypeError, "d.set_line(3.0, True)"),
    (TypeError, "d.set_line(3, 'high')"),
    (TypeError, "d.set_line(3, 'yes')"),
    (TypeError, "d.set_line(3, 1.0)"),
    (TypeError, "d.set_line(3, None)"),
    (TypeError, "d.range('0')"),
    (TypeError, "d.output(0.0, 1.0)"),
    (TypeError, "d.output(0, '1.25')"),
    (TypeError, "d.output(0, None)"),
    (TypeError, "olvane.connect(b'127.0.0.1')"),
    (TypeError, "olvane.connect(None)"),
    (OverflowError, "d.write(2**32)"),
    (OverflowError, "d.write(-1)"),
    (OverflowError, "d.configure(data=0, directions=2**40)"),
    (OverflowError, "d.range(2**31)"),
    (OverflowError, "d.output(-(2**31) - 1, 0.0)"),
    (ValueError, "d.line(16)"),
    (ValueError, "d.line(-1)"),
    (ValueError, "d.set_line(16, True)"),
    (ValueError, "d.set_direction(16, True)"),
    (ValueError, "d.set_direction(0, True, 2)"),
    (ValueError, "d.set_direction(0, False, 2)"),
    (ValueError, "d.set_direction(5, 2)"),
    (TypeError, "d.set_direction(0, 'output')"),
    (TypeError, "d.configure_masked(1, 1, 0.5)"),
    (OverflowError, "d.configure_masked(2**32, 0, 0)"),
    (TypeError, "d.dac_output('0')"),
    (OverflowError, "d.dac_output(2**31)"),
    (ValueError, "d.set_line(0, 2)"),
    (ValueError, "d.set_line(0, -1)"),
    (ValueError, "olvane.connect('127.0.0.1\\0:47800')"),
    (TypeError, "d.pulse(1, 1, 10.0)"),
    (TypeError, "d.pulse(1, 1, True)"),
    (TypeError, "d.pulse(1, 1, '10')"),
    (TypeError, "d.pulse('1', 1, 10)"),
    (OverflowError, "d.pulse(2**32, 1, 10)"),
    (OverflowError, "d.pulse(1, -1, 10)"),
    (ValueError, "d.pulse(1, 1, 0)"),
    (ValueError, "d.pulse(1, 1, 60001)"),
]


@pytest.mark.parametrize("exception, expression", BAD_ARGUMENTS, ids=[e for _, e in BAD_ARGUMENTS])
def test_bad_arguments_never_reach_the_library(exception, expression, emulator, library):
    with olvane.connect(emulator.host) as dev:
        library.calls.clear()
        with pytest.raises(exception):
            eval(expression, {"olvane": olvane, "d": dev})
        assert library.calls == []


def test_a_bad_argument_is_named(emulator):
    with olvane.connect(emulator.host) as dev:
        with pytest.raises(ValueError, match="^output 2 is not 0 or 1$"):
            dev.set_direction(5, 2)
        with pytest.raises(ValueError, match="^level 2 is not 0 or 1$"):
            dev.set_direction(5, False, 2)


def test_a_call_waiting_on_one_device_does_not_hold_up_another(emulator):
    """No lock of the package spans a call: while one thread waits out a stalled
    device, another thread's calls on a second device go on."""
    with Emulator(args=["--inputs", "static"]) as stalled_emulator:
        stalled_emulator.control("inputs * 0x1")
        stalled = olvane.connect(stalled_emulator.host)
        healthy = olvane.connect(emulator.host)
        stalled_emulator.control("stall * on")
        waiting = threading.Event()
        done = threading.Event()
        outcome = []

        def wait_out_the_stall():
            waiting.set()
            try:
                stalled.levels
            except olvane.Error as e:
                outcome.append(e.code)
            done.set()

        waiter = threading.Thread(target=wait_out_the_stall)
        waiter.start()
        waiting.wait(HANG)
        finished_meanwhile = 0
        while not done.is_set() and finished_meanwhile < 1000:
            healthy.levels
            finished_meanwhile += not done.is_set()
        waiter.join(HANG)
        healthy.close()
        stalled.close()
    assert outcome == [1460]
    assert finished_meanwhile >= 3


def _exit_status_within(pid, seconds):
    """The child's wait status, or None after killing it when it has not ended in time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            return status
        time.sleep(0.02)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def test_a_child_forked_during_a_call_gets_code_6_and_closes_at_once(emulator):
    """A thread is inside a call when the process forks: in the child the device
    raises code 6 at once and closes at once; the parent's session goes on."""
    emulator.control("inputs * 0x0042")
    emulator.control("delay * dio_read_all 200")
    dev = olvane.connect(emulator.host)
    stop = threading.Event()

    def read():
        while not stop.is_set():
            try:
                dev.levels
            except olvane.Error:
                return

    reader = threading.Thread(target=read)
    reader.start()
    try:
        wait_until(lambda: dev._in_flight == 1, what="a call under way")
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                try:
                    dev.levels
                except olvane.Error as e:
                    status = 0 if e.code == 6 else 2
                dev.close()
            finally:
                os._exit(status)
        status = _exit_status_within(pid, HANG)
    finally:
        stop.set()
        reader.join(HANG)
    assert status is not None, "the child hung"
    assert os.waitstatus_to_exitcode(status) == 0
    emulator.control("delay * dio_read_all 0")
    assert dev.levels == 0x0042, "the parent's session goes on"
    dev.close()


def test_set_line_on_an_input_raises_as_the_tool_refuses_and_writes_nothing(emulator):
    with olvane.connect(emulator.host) as dev:
        dev.configure(data=0, directions=0xFFF7)  # line 3 alone an output
        with pytest.raises(olvane.Error) as raised:
            dev.set_line(8, True)
        dev.set_line(3, True)
    assert (raised.value.code, raised.value.name, raised.value.call) == (
        87, "ERROR_INVALID_PARAMETER", "DIO_WriteOutputs")
    assert raised.value.advice.startswith("line 8 is an input; nothing was set")
    assert str(raised.value).startswith("error 87 (ERROR_INVALID_PARAMETER) from DIO_WriteOutputs: "
                                        "line 8 is an input")
    assert emulator.state()["latch"] == 0x0008


def test_output_past_a_range_warns_as_the_tool_warns(emulator):
    with olvane.connect(emulator.host) as dev, warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        dev.output(1, 2.0)
        assert seen == []
        dev.output(1, 9)
        dev.output(-1, -20)
    assert [(w.category, str(w.message)) for w in seen] == [
        (olvane.ClampWarning, "channel 1 takes 0..5 V: 9 V is set as 5 V"),
        (olvane.ClampWarning, "channel 0 takes -10..10 V: -20 V is set as -10 V"),
        (olvane.ClampWarning, "channel 1 takes 0..5 V: -20 V is set as 0 V"),
        (olvane.ClampWarning, "channel 2 takes 0..10 V: -20 V is set as 0 V"),
        (olvane.ClampWarning, "channel 3 takes -5..5 V: -20 V is set as -5 V"),
    ]
    assert seen[0].filename == __file__, "the warning points at the caller's line"


def test_disable_turns_the_outputs_off_and_keeps_the_set_volts(emulator):
    with olvane.connect(emulator.host) as device:
        device.output(2, 3.5)
        device.enable()
        device.disable()
        assert device.dac_readback(2) == ((3.5,), False)
        assert emulator.state()["dac"][2]["output"] == 0.0


def test_names_stand_for_lines_and_channels():
    args = ["--inputs", "static", "--name", "3=pump", "--name", "5=débit", "--dac-name", "1=heater"]
    with Emulator(args=args) as emu, olvane.connect(emu.host) as device:
        lines, channels = device.names()
        assert lines[3] == "pump" and lines[5] == "débit" and lines[0] is None
        assert channels == (None, "heater", None, None)
        device.set_direction("pump", True, True)
        assert device.line("pump") and device.line(3)
        device.output("heater", 2.5)
        assert device.dac_output("heater") == 2.5
        assert device.range("heater") == device.range(1)
        with pytest.raises(ValueError, match="names no line 'pmp'"):
            device.set_line("pmp", 1)
        with pytest.raises(ValueError, match="names no channel 'pump'"):
            device.output("pump", 1.0)


def test_an_older_device_has_no_names_and_no_disable():
    with Emulator(args=["--inputs", "static", "--legacy"]) as emu, olvane.connect(emu.host) as device:
        for call in (device.names, device.disable):
            with pytest.raises(olvane.Error) as raised:
                call()
            assert raised.value.code == 1
