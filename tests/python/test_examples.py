"""The examples in python/examples, run as a user runs them, against the emulator."""

import csv
import io
import re
import subprocess
import sys

from support import EXAMPLES, HANG, run_python

ISO_TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\+00:00"


def test_log_levels_writes_one_csv_row_per_poll(emulator):
    emulator.control("inputs * 0x8005")
    result = run_python(EXAMPLES / "log_levels.py", emulator.host, "--interval", "0.02", "--count", "4")
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout)))
    assert rows[0] == ["time", "levels"]
    assert [levels for _, levels in rows[1:]] == ["1000000000000101"] * 4
    assert all(re.fullmatch(ISO_TIME, stamp) for stamp, _ in rows[1:])


def test_sweep_reads_each_step_back_from_the_emulator(emulator):
    # Channel 1 spans 0..5 V on the emulator, so the last step is clamped.
    result = run_python(
        EXAMPLES / "sweep.py", emulator.host, "1", "0", "6", "1.5", "--control",
        emulator.control_port,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "volts,output1", "0,0", "1.5,1.5", "3,3", "4.5,4.5", "6,5"
    ]
    assert emulator.state()["dac"][1]["set"] == 6


def test_sweep_downwards_on_all_channels_without_read_back(emulator):
    result = run_python(EXAMPLES / "sweep.py", emulator.host, "-1", "1", "0", "-0.25")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["volts", "1", "0.75", "0.5", "0.25", "0"]
    assert [ch["set"] for ch in emulator.state()["dac"]] == [0] * 4


def test_watch_prints_each_line_change_with_its_time(emulator):
    emulator.control("inputs * 0x0001")
    watch = subprocess.Popen(
        [sys.executable, str(EXAMPLES / "watch.py"), emulator.host,
         "--count", "3", "--duration", str(HANG * 3)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    try:
        first = watch.stdout.readline()
        assert re.fullmatch(ISO_TIME + r" levels 0000000000000001\n", first), first
        # Line 0 falls, lines 3 and 15 rise: three changes, and watch stops by itself.
        emulator.control("inputs * 0x8008")
        out, err = watch.communicate(timeout=HANG * 4)
    finally:
        watch.kill()
    assert watch.returncode == 0, err
    changes = [line.split(" ", 1)[1] for line in out.splitlines()]
    assert changes == ["line 0 low", "line 3 high", "line 15 high"]


def test_watch_stops_after_its_duration_without_changes(emulator):
    result = run_python(EXAMPLES / "watch.py", emulator.host, "--duration", "0.2")
    assert result.returncode == 0, result.stderr
    assert len(result.stdout.splitlines()) == 1


def test_examples_report_a_failed_connect(refused_host):
    for script, extra in [("log_levels.py", ["--count", "1"]), ("sweep.py", ["0", "0", "1", "1"]),
                          ("watch.py", ["--count", "1"])]:
        result = run_python(EXAMPLES / script, refused_host, *extra)
        name = script.split(".")[0]
        assert (result.returncode, result.stderr) == (
            1, f"{name}: error 1225 (ERROR_CONNECTION_REFUSED) from ConnectA\n"
        )
