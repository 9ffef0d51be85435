"""The calls of libOlvane 1.1 from Python: identity, the one-line write, waiting
for a change and watching; and the package installed into a virtual environment."""

import os
import subprocess
import sys
import threading
from pathlib import Path

import olvane
import pytest
from support import HANG, SOURCE, Emulator, project_version, wait_until


def waits_logged(emulator):
    """How many DIO_WAIT_CHANGE requests the emulator has logged."""
    text = Path(emulator.log_path).read_text(encoding="utf-8")
    return text.count('"op":"dio_wait_change"')


def test_identity_is_the_emulators():
    with Emulator(args=["--first-serial", "31", "--sessions", "2"]) as emu:
        with olvane.connect(emu.host) as dev:
            identity = dev.identity
    assert identity == olvane.Identity("OLV-000031", "OLV-DIO16-DA4", project_version(), 2, 1)


def test_set_line_leaves_the_other_lines_alone(emulator):
    with olvane.connect(emulator.host) as dev:
        dev.configure(data=0x00F0, directions=0xFF00)
        dev.set_line(0, True)
        dev.set_line(4, False)
        assert emulator.state()["latch"] == 0x00E1
        dev.write_masked(0x000F, 0x0005)
        assert emulator.state()["latch"] == 0x00E5


def test_wait_change_returns_the_new_levels_or_the_same_at_the_timeout(emulator):
    emulator.control("inputs * 0x0003")
    with olvane.connect(emulator.host) as dev:
        assert dev.wait_change(0.05) == 0x0003
        seen = []
        waiter = threading.Thread(target=lambda: seen.append(dev.wait_change(HANG, 0x0003)))
        waiter.start()
        wait_until(lambda: waits_logged(emulator) > 0, HANG)
        emulator.control("inputs * 0x0007")
        waiter.join(HANG)
        assert seen == [0x0007]


def test_watch_yields_each_change_of_the_watched_lines(emulator):
    emulator.control("inputs * 0")
    with olvane.connect(emulator.host) as dev:
        changes = dev.watch(lines=[2, 3], timeout=HANG)
        first = []
        reader = threading.Thread(target=lambda: first.extend([next(changes), next(changes)]))
        reader.start()
        for word in ("0x0001", "0x000D"):  # line 0 is not watched
            before = waits_logged(emulator)
            wait_until(lambda: waits_logged(emulator) > before, HANG)
            emulator.control(f"inputs * {word}")
        reader.join(HANG)
        changes.close()
    assert [(c.line, c.level) for c in first] == [(2, 1), (3, 1)]
    assert all(c.time.tzinfo is not None for c in first)


def test_an_old_device_raises_invalid_function():
    with Emulator(args=["--legacy"]) as emu, olvane.connect(emu.host) as dev:
        for call in (lambda: dev.set_line(0, True), lambda: dev.wait_change(0.01)):
            with pytest.raises(olvane.Error) as caught:
                call()
            assert caught.value.code == 1
        assert dev.identity.firmware == (1, 0, 0)


def test_pip_installs_the_package_into_a_virtual_environment_offline(tmp_path):
    """A venv that sees Debian's setuptools and pip, and no network at all."""
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages",
                    str(venv)], check=True, timeout=120)
    python = venv / "bin" / "python"
    # A copy, so that the build leaves nothing in the source tree.
    source = tmp_path / "python"
    subprocess.run(["cp", "-r", str(SOURCE / "python"), str(source)], check=True)
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    install = subprocess.run(
        [str(python), "-m", "pip", "install", "--no-index", "--no-build-isolation",
         "--disable-pip-version-check", "--no-cache-dir", str(source)],
        capture_output=True, text=True, timeout=300, env=environment, cwd=tmp_path)
    assert install.returncode == 0, install.stdout + install.stderr
    check = subprocess.run(
        [str(python), "-c", "import olvane, sys; print(olvane.__file__); print(olvane.LINES)"],
        capture_output=True, text=True, timeout=60, env=environment, cwd=tmp_path)
    assert check.returncode == 0, check.stderr
    where, lines = check.stdout.split()
    assert where.startswith(str(venv)), where
    assert lines == "16"
