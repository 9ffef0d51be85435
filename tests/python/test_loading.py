"""Finding the library: OLVANE_LIBRARY, and a clear ImportError when it is missing."""

import os

from support import run_python

IMPORT = "import olvane"


def test_a_missing_library_is_one_clear_import_error(tmp_path):
    env = dict(os.environ, OLVANE_LIBRARY=str(tmp_path / "libOlvane.so.1"))
    result = run_python("-c", IMPORT, env=env)
    assert result.returncode == 1
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: olvane: cannot load the device library")
    assert "libolvane1" in last and "OLVANE_LIBRARY=<build>/lib/libOlvane.so.1" in last
    assert str(tmp_path) in last


def test_help_is_the_reference():
    result = run_python("-c", "import olvane; help(olvane)", env=dict(os.environ, PAGER="cat"))
    assert result.returncode == 0, result.stderr
    for name in ["scan()", "connect(host", "class Device", "class Error", "set_line(", "OLVANE_LIBRARY"]:
        assert name in result.stdout
