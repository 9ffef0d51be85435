"""Every way a call fails, as the library reports it: olvane.Error with code, name and call."""

import threading

import olvane
import pytest
from support import HANG, Emulator


def _levels(dev):
    return dev.levels


def _range(dev):
    return dev.range(7)


# (case, emulator options, control commands before connecting, commands after,
#  what the open device then does or None to fail on connect, code, name, call)
CASES = [
    ("stalled call", [], [], ["stall * on"], _levels, 1460, "ERROR_TIMEOUT", "DIO_ReadAll"),
    ("stalled connect", [], ["stall * on"], [], None, 1460, "ERROR_TIMEOUT", "ConnectA"),
    ("dropped", [], [], ["drop *"], _levels, 1236, "ERROR_CONNECTION_ABORTED", "DIO_ReadAll"),
    ("device status", [], [], ["fail * dio_read_all 31 1"], _levels, 31, "ERROR_GEN_FAILURE",
     "DIO_ReadAll"),
    ("status without a name", [], [], ["fail * dac_enable 5000"], lambda d: d.enable(), 5000,
     "unknown", "DAC_Enable"),
    ("no such channel", [], [], [], _range, 87, "ERROR_INVALID_PARAMETER", "DAC_GetRange"),
    ("volts not finite", [], [], [], lambda d: d.output(0, float("nan")), 87,
     "ERROR_INVALID_PARAMETER", "DAC_OutputV"),
    ("sessions used up", ["--sessions", "1"], [], [], "second", 170, "ERROR_BUSY", "ConnectA"),
]


@pytest.mark.parametrize(
    "options, before, after, action, code, name, call",
    [case[1:] for case in CASES],
    ids=[case[0] for case in CASES],
)
def test_device_faults(options, before, after, action, code, name, call):
    with Emulator(args=options) as emu:
        for command in before:
            emu.control(command)
        with pytest.raises(olvane.Error) as raised:
            _within_bound(lambda: _fail(emu, after, action))
    assert (raised.value.code, raised.value.name, raised.value.call) == (code, name, call)
    assert str(raised.value) == f"error {code} ({name}) from {call}"


def _fail(emu, after, action):
    if action is None:
        olvane.connect(emu.host)
        return
    with olvane.connect(emu.host) as dev:
        for command in after:
            emu.control(command)
        if action == "second":
            olvane.connect(emu.host)
        action(dev)


def _within_bound(body):
    """Runs body on a thread; a call the library failed to bound fails the test."""
    outcome = []

    def run():
        try:
            body()
            outcome.append(None)
        except BaseException as e:  # handed to the test's thread
            outcome.append(e)

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(HANG)
    assert outcome, f"the call did not return within {HANG} s"
    if outcome[0] is not None:
        raise outcome[0]


@pytest.mark.parametrize(
    "host, code",
    [
        ("refused", 1225),
        ("no-such-device.invalid", 1203),
        ("127.0.0.1:notaport", 1203),
        ("", 1203),
    ],
)
def test_connect_failures(host, code, refused_host):
    host = refused_host if host == "refused" else host
    with pytest.raises(olvane.Error) as raised:
        _within_bound(lambda: olvane.connect(host))
    assert (raised.value.code, raised.value.call) == (code, "ConnectA")
    assert raised.value.name == olvane.ERROR_NAMES[code]


def test_each_thread_reads_its_own_connect_error(refused_host):
    """Two threads failing at once for different reasons each see their own code."""
    hosts = {refused_host: 1225, "no-such-device.invalid": 1203}
    codes = {}
    start = threading.Barrier(len(hosts))

    def connect(host):
        start.wait()
        for _ in range(20):
            try:
                olvane.connect(host)
            except olvane.Error as e:
                codes.setdefault(host, set()).add(e.code)

    threads = [threading.Thread(target=connect, args=(h,)) for h in hosts]
    for t in threads:
        t.start()
    for t in threads:
        t.join(HANG * 4)
    assert codes == {host: {code} for host, code in hosts.items()}


def test_a_device_stays_usable_after_a_status_it_passed_through(emulator):
    with olvane.connect(emulator.host) as dev:
        emulator.control("fail * dio_read_direction 13 1")
        with pytest.raises(olvane.Error):
            dev.directions
        assert dev.directions == 0xFFFF

