"""python3 -m olvane, the package's terminal commands, beside the olvane tool."""

import subprocess
import sys

import pytest
from support import OLVANE_TOOL, Emulator, run_python

# (arguments after HOST or the command, exit status, stdout, then the emulator's
# state: a key, or a path of keys and list indexes joined by dots)
RUNS = [
    (["dio", "{host}", "dir"], 0, "0x0000FFFF\n", {}),
    (["dio", "{host}", "read"], 0, "0x00000024\n", {}),
    (["dio", "{host}", "write", "0x0101"], 0, "", {"latch": 0x0101}),
    (["dio", "{host}", "write", "257"], 0, "", {"latch": 257}),
    (["dio", "{host}", "config", "0x3", "0xfffc"], 0, "", {"latch": 3, "direction": 0xFFFC}),
    (["dac", "{host}", "range", "1"], 0, "0 5\n", {}),
    (["dac", "{host}", "out", "0", "2.5"], 0, "", {"dac.0.set": 2.5, "dac.1.set": 0.0}),
    (["dac", "{host}", "out", "-1", "1.5"], 0, "", {"dac.0.set": 1.5, "dac.3.set": 1.5}),
    (["dac", "{host}", "enable"], 0, "", {"enabled": True}),
    (["dio", "{host}", "write", "0x100000000"], 2, "", {"latch": 0}),
    (["dio", "{host}", "write", "-1"], 2, "", {"latch": 0}),
    (["dio", "{host}", "write", "twelve"], 2, "", {"latch": 0}),
    (["dio", "{host}", "blink"], 2, "", {}),
    (["dio", "{host}"], 2, "", {}),
    (["dac", "{host}", "out", "x", "1"], 2, "", {}),
    (["dac", "{host}", "range", "9"], 1, "", {}),
    (["frobnicate"], 2, "", {}),
    ([], 2, "", {}),
]


@pytest.mark.parametrize("args, status, stdout, state", RUNS, ids=[" ".join(r[0]) for r in RUNS])
def test_commands(args, status, stdout, state, emulator):
    emulator.control("inputs * 0x24")
    result = run_python("-m", "olvane", *[a.format(host=emulator.host) for a in args])
    assert (result.returncode, result.stdout) == (status, stdout), result.stderr
    if status == 2:
        assert "usage:" in result.stderr
    now = emulator.state()
    assert {path: state_at(now, path) for path in state} == state


def state_at(state, path):
    for key in path.split("."):
        state = state[int(key)] if isinstance(state, list) else state[key]
    return state


# (a number as typed, the latch it sets, or None for a usage error): one rule
# for both command lines, decimal or hex after 0x, nothing else.
NUMBERS = [
    ("0", 0),
    ("10", 10),
    ("0x10", 0x10),
    ("0X1f", 0x1F),
    ("0x0010", 0x10),
    ("4294967295", 0xFFFF),  # the device keeps the lines' 16 bits
    ("010", None),  # octal 8 to some tools, decimal 10 to others
    ("00", None),
    ("0x_1", None),
    ("1_0", None),
    ("+1", None),
    (" 1", None),
    ("0x", None),
    ("-1", None),
    ("4294967296", None),
    ("twelve", None),
]


@pytest.mark.parametrize("typed, latch", NUMBERS, ids=[repr(n[0]) for n in NUMBERS])
def test_both_command_lines_take_the_same_numbers(typed, latch, emulator):
    if not OLVANE_TOOL.exists():
        pytest.skip(f"{OLVANE_TOOL} is not built")
    expected = (0, latch) if latch is not None else (2, 0x5A5A)
    for program in ([str(OLVANE_TOOL)], [sys.executable, "-m", "olvane"]):
        subprocess.run([*program, "dio", emulator.host, "write", "0x5a5a"], check=True, timeout=60)
        result = subprocess.run([*program, "dio", emulator.host, "write", typed],
                                capture_output=True, text=True, timeout=60)
        assert (result.returncode, emulator.state()["latch"]) == expected, (program, result.stderr)


# (volts as typed, the set value of channel 0, or None for a usage error): one
# decimal grammar for both command lines, ASCII digits only, finite.
VOLTS = [
    ("2.5", 2.5),
    ("-1", -1.0),
    ("0.25", 0.25),
    (".5", 0.5),
    ("1e-1", 0.1),
    ("1_0.5", None),  # an underscore is no digit separator here
    ("\u0661.\u0665", None),  # Arabic-Indic digits
    ("0x1p1", None),  # a hex float
    ("nan", None),
    ("inf", None),
    ("1e999", None),  # not finite once read
    ("+1", None),
    (" 1", None),
    ("01.5", None),
]


@pytest.mark.parametrize("typed, volts", VOLTS, ids=[repr(v[0]) for v in VOLTS])
def test_both_command_lines_take_the_same_volts(typed, volts, emulator):
    if not OLVANE_TOOL.exists():
        pytest.skip(f"{OLVANE_TOOL} is not built")
    expected = (0, volts) if volts is not None else (2, 3.25)
    for program in ([str(OLVANE_TOOL)], [sys.executable, "-m", "olvane"]):
        subprocess.run([*program, "dac", emulator.host, "out", "0", "3.25"], check=True, timeout=60)
        result = subprocess.run([*program, "dac", emulator.host, "out", "0", typed],
                                capture_output=True, text=True, timeout=60)
        assert (result.returncode, emulator.state()["dac"][0]["set"]) == expected, (
            program, result.stderr)


def test_a_failure_prints_the_code_its_name_the_call_and_what_it_means(refused_host):
    result = run_python("-m", "olvane", "dio", refused_host, "read")
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == (
        "olvane: error 1225 (ERROR_CONNECTION_REFUSED) from ConnectA: nothing listens on that "
        "port: is olvane-device running there, on that port?\n"
    )


def test_scan_lists_hosts_one_a_line(monkeypatch):
    with Emulator(args=["--devices", "2"]) as emu:
        monkeypatch.setenv("OLVANE_DISCOVERY_PORT", str(emu.discovery_port))
        result = run_python("-m", "olvane", "scan")
    assert result.returncode == 0, result.stderr
    assert sorted(result.stdout.splitlines()) == sorted(host for _, host in emu.devices)


def test_ping_times_each_round_trip(emulator):
    result = run_python("-m", "olvane", "ping", emulator.host, "3", "--interval", "0")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [line.split(" time=")[0] for line in lines[:3]] == [
        f"{emulator.host}: seq={i}" for i in (1, 2, 3)
    ]
    assert lines[3].startswith("3 round trips: min ")


@pytest.mark.parametrize(
    "args",
    [["dio", "{host}", "dir"], ["dio", "{host}", "read"], ["dac", "{host}", "range", "3"],
     ["dio", "127.0.0.1:1", "read"]],
    ids=["dio dir", "dio read", "dac range", "refused"],
)
def test_prints_what_the_olvane_tool_prints(args, emulator):
    if not OLVANE_TOOL.exists():
        pytest.skip(f"{OLVANE_TOOL} is not built")
    emulator.control("inputs * 0x8001")
    args = [a.format(host=emulator.host) for a in args]
    ours = run_python("-m", "olvane", *args)
    tool = subprocess.run(
        [str(OLVANE_TOOL), *args], capture_output=True, text=True, timeout=60
    )
    assert (ours.returncode, ours.stdout, ours.stderr) == (tool.returncode, tool.stdout, tool.stderr)
