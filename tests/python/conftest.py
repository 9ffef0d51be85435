"""Fixtures of the Python package's tests: the real emulator on loopback.

The package is imported from PYTHONPATH and the library from OLVANE_LIBRARY
(ctest sets both to the source and build trees). olvane.scan() sends
broadcasts, so the whole session runs in a network namespace with only
loopback; started outside one, it re-runs itself inside one.
"""

import os
import socket
import sys
from pathlib import Path

import pytest


def pytest_configure(config):
    if os.environ.get("DECK_ISOLATED") != "1":
        # Before any test module imports the library: nothing here may scan a
        # real network. The new process writes to the terminal, not to pytest's capture.
        capture = config.pluginmanager.getplugin("capturemanager")
        if capture is not None:
            capture.suspend_global_capture(in_=True)
        isolated = str(Path(__file__).resolve().parents[1] / "e2e" / "isolated")
        os.execv(isolated, [isolated, sys.executable, "-m", "pytest", *sys.argv[1:]])

from support import BUILD_DIR, SOURCE, Emulator  # noqa: E402

# Run by hand from the source tree, the tests take the harness's build folder.
os.environ.setdefault("OLVANE_LIBRARY", f"{BUILD_DIR}/lib/libOlvane.so.1")
if "PYTHONPATH" not in os.environ:
    os.environ["PYTHONPATH"] = str(SOURCE / "python")
    sys.path.insert(0, os.environ["PYTHONPATH"])


@pytest.fixture
def emulator():
    """One emulated device with a static input word, so its levels change only when told."""
    with Emulator(args=["--inputs", "static"]) as emu:
        yield emu


@pytest.fixture
def refused_host():
    """A loopback port nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"127.0.0.1:{port}"


def pytest_sessionfinish(session, exitstatus):
    # A session whose every test was skipped tested nothing: ctest shows it as skipped.
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus == 0 and reporter is not None:
        if reporter.stats.get("skipped") and not reporter.stats.get("passed"):
            session.exitstatus = 77
