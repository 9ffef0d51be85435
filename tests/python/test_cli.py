"""python3 -m olvane, the package's terminal commands, beside the olvane tool."""

import subprocess
import sys

import pytest
from support import OLVANE_TOOL, Emulator, run_python

# (arguments after HOST or the command, exit status, stdout, then the emulator's
# state: a key, or a path of keys and list indexes joined by dots)
RUNS = [
    (["dio", "{host}", "dir"], 0, "0xFFFF\n", {}),
    (["dio", "{host}", "read"], 0, "0x0024\n", {}),
    (["dio", "{host}", "write", "0x0101"], 0, "", {"latch": 0x0101}),
    (["dio", "{host}", "write", "257"], 0, "", {"latch": 257}),
    (["dio", "{host}", "config", "0x3", "0xfffc"], 0, "", {"latch": 3, "direction": 0xFFFC}),
    (["dac", "{host}", "range", "1"], 0, "0 5\n", {}),
    (["dac", "{host}", "out", "0", "2.5"], 0, "", {"dac.0.set": 2.5, "dac.1.set": 0.0}),
    (["dac", "{host}", "out", "-1", "1.5"], 0, "", {"dac.0.set": 1.5, "dac.3.set": 1.5}),
    (["dac", "{host}", "enable"], 0, "", {"enabled": True}),
    (["dac", "{host}", "disable"], 0, "", {"enabled": False}),
    (["dac", "{host}", "get"], 0, "0 0\n1 0\n2 0\n3 0\ndisabled\n", {}),
    (["dac", "{host}", "get", "2"], 0, "2 0\ndisabled\n", {}),
    (["dac", "{host}", "get", "4"], 2, "", {}),
    (["dio", "{host}", "write", "0x100000000"], 2, "", {"latch": 0}),
    (["dio", "{host}", "write", "-1"], 2, "", {"latch": 0}),
    (["dio", "{host}", "write", "twelve"], 2, "", {"latch": 0}),
    (["dio", "{host}", "blink"], 2, "", {}),
    (["dio", "{host}"], 2, "", {}),
    (["dac", "{host}", "out", "1x", "1"], 2, "", {}),
    (["dac", "{host}", "range", "9"], 2, "", {}),
    (["dac", "{host}", "range", "-1"], 2, "", {}),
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


# What a number is typed to: the command before it, the value set before each
# run (as typed, and as the emulator's state shows it), and where it shows.
TYPED_TO = {
    "word": (["dio", "{host}", "write"], "0x5a5a", 0x5A5A, lambda state: state["latch"]),
    "volts": (["dac", "{host}", "out", "0"], "3.25", 3.25, lambda state: state["dac"][0]["set"]),
}

# (what it is typed to, a number as typed, the value it sets, or None for a
# usage error): one rule for both command lines. Words are decimal or hex
# after 0x, nothing else; volts are finite decimals, ASCII digits only.
NUMBERS = [
    ("word", "0", 0),
    ("word", "10", 10),
    ("word", "0x10", 0x10),
    ("word", "0X1f", 0x1F),
    ("word", "0x0010", 0x10),
    ("word", "4294967295", 0xFFFF),  # the device keeps the lines' 16 bits
    ("word", "010", None),  # octal 8 to some tools, decimal 10 to others
    ("word", "00", None),
    ("word", "0x_1", None),
    ("word", "1_0", None),
    ("word", "+1", None),
    ("word", " 1", None),
    ("word", "0x", None),
    ("word", "-1", None),
    ("word", "4294967296", None),
    ("word", "twelve", None),
    ("volts", "2.5", 2.5),
    ("volts", "-1", -1.0),
    ("volts", "0.25", 0.25),
    ("volts", ".5", 0.5),
    ("volts", "1e-1", 0.1),
    ("volts", "1_0.5", None),  # an underscore is no digit separator here
    ("volts", "\u0661.\u0665", None),  # Arabic-Indic digits
    ("volts", "0x1p1", None),  # a hex float
    ("volts", "nan", None),
    ("volts", "inf", None),
    ("volts", "1e999", None),  # not finite once read
    ("volts", "+1", None),
    ("volts", " 1", None),
    ("volts", "01.5", None),
]


@pytest.mark.parametrize("kind, typed, value", NUMBERS, ids=[f"{n[0]} {n[1]!r}" for n in NUMBERS])
def test_both_command_lines_take_the_same_numbers(kind, typed, value, emulator):
    if not OLVANE_TOOL.exists():
        pytest.skip(f"{OLVANE_TOOL} is not built")
    command, before, unchanged, shown = TYPED_TO[kind]
    command = [a.format(host=emulator.host) for a in command]
    expected = (0, value) if value is not None else (2, unchanged)
    for program in ([str(OLVANE_TOOL)], [sys.executable, "-m", "olvane"]):
        subprocess.run([*program, *command, before], check=True, timeout=60)
        result = subprocess.run([*program, *command, typed],
                                capture_output=True, text=True, timeout=60)
        assert (result.returncode, shown(emulator.state())) == expected, (program, result.stderr)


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
     ["dac", "{host}", "get"], ["dio", "127.0.0.1:1", "read"]],
    ids=["dio dir", "dio read", "dac range", "dac get", "refused"],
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


def test_names_stand_for_numbers_beside_the_tool():
    with Emulator(args=["--inputs", "static", "--name", "3=pump", "--dac-name", "1=heater"]) as emu:
        result = run_python("-m", "olvane", "dac", emu.host, "out", "heater", "1.5")
        assert result.returncode == 0, result.stderr
        assert emu.state()["dac"][1]["set"] == 1.5
        result = run_python("-m", "olvane", "dac", emu.host, "get", "heater")
        assert (result.returncode, result.stdout) == (0, "1 1.5\ndisabled\n"), result.stderr
        result = run_python("-m", "olvane", "dac", emu.host, "out", "pump", "1")
        assert result.returncode == 2
        assert "names no channel 'pump' (it names heater)" in result.stderr
        for args, out in ((["dio", emu.host, "set", "--output", "pump=1"], ""),
                          (["dio", emu.host, "get", "pump", "4"], "3 1\n4 0\n"),
                          (["dio", emu.host, "pulse", "pump=0", "--ms", "60000"], "")):
            result = run_python("-m", "olvane", *args)
            assert (result.returncode, result.stdout) == (0, out), result.stderr
        assert emu.state()["latch"] == 0


# The tool's commands of lines, pulses, the watchdog and the DAC, run by both
# command lines, each against a fresh device: (arguments, exit status, whether
# stdout must be equal (a pulse's --wait prints the time it saw), the
# emulator's state after, as in RUNS). Lines 0-3 are outputs, 1 high.
BOTH = [
    (["dio", "{host}", "set", "0=1", "1=0"], 0, True, {"latch": 0x1}),
    (["dio", "{host}", "set", "8=1"], 1, True, {"latch": 0x2}),
    (["dio", "{host}", "set", "--output", "8=1"], 0, True, {"latch": 0x102, "direction": 0xFEF0}),
    (["dio", "{host}", "set", "1=1", "1=0"], 2, True, {"latch": 0x2}),
    (["dio", "{host}", "set", "1=2"], 2, True, {"latch": 0x2}),
    (["dio", "{host}", "set", "16=1"], 2, True, {"latch": 0x2}),
    (["dio", "{host}", "get", "1", "8"], 0, True, {}),
    (["dio", "{host}", "pulse", "0=1", "--ms", "60000"], 0, True, {"latch": 0x3}),
    (["dio", "{host}", "pulse", "1=0", "--ms", "100", "--wait"], 0, False, {"latch": 0x2}),
    (["dio", "{host}", "pulse", "8=1", "--ms", "5"], 1, True, {"latch": 0x2}),
    (["dio", "{host}", "pulse", "0=1", "--ms", "0"], 2, True, {"latch": 0x2}),
    (["dio", "{host}", "pulse", "0=1"], 2, True, {"latch": 0x2}),
    (["watchdog", "{host}", "clear"], 0, True, {}),
    (["watchdog", "{host}", "frob"], 2, True, {}),
    (["dac", "{host}", "get", "1"], 0, True, {}),
    (["dac", "{host}", "enable"], 0, True, {"enabled": True}),
    (["dac", "{host}", "out", "1", "9"], 0, True, {"dac.1.set": 9.0}),
    (["dac", "{host}", "out", "-1", "-20"], 0, True, {"dac.0.set": -20.0, "dac.3.set": -20.0}),
    (["dac", "{host}", "out", "4", "1"], 2, True, {"dac.0.set": 0.0}),
    (["dac", "{host}", "range", "-1"], 2, True, {}),
    (["dac", "{host}", "get", "4"], 2, True, {}),
    (["dac", "{host}", "disable"], 0, True, {"enabled": False}),
    (["dac", "{host}", "out", "heater", "1"], 2, True, {"dac.1.set": 0.0}),
]


@pytest.mark.parametrize("args, status, same_out, state", BOTH, ids=[" ".join(r[0]) for r in BOTH])
def test_both_tools_do_the_same(args, status, same_out, state):
    if not OLVANE_TOOL.exists():
        pytest.skip(f"{OLVANE_TOOL} is not built")
    runs = []
    for program in ([str(OLVANE_TOOL)], [sys.executable, "-m", "olvane"]):
        with Emulator(args=["--inputs", "static"]) as emu:
            subprocess.run([str(OLVANE_TOOL), "dio", emu.host, "config", "0x2", "0xFFF0"],
                           check=True, timeout=60)
            result = subprocess.run([*program, *[a.format(host=emu.host) for a in args]],
                                    capture_output=True, text=True, timeout=60)
            now = emu.state()
            runs.append(result)
            assert result.returncode == status, (program, result.stderr)
            assert {path: state_at(now, path) for path in state} == state, program
    tool, ours = runs
    if same_out:
        assert ours.stdout == tool.stdout
    if status != 2:
        # Usage errors are each parser's own words; everything else is said alike.
        assert ours.stderr == tool.stderr
