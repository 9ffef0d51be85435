"""What the Python package's tests share: paths, the emulator, running scripts."""

import re
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from deckharness import BUILD_DIR, Emulator, wait_until  # noqa: E402

EXAMPLES = SOURCE / "python" / "examples"
OLVANE_TOOL = Path(BUILD_DIR) / "bin" / "olvane"
# Far above any library bound (1.5 s for ConnectA): reaching it means a hang.
HANG = 10.0

__all__ = [
    "BUILD_DIR", "EXAMPLES", "HANG", "OLVANE_TOOL", "SOURCE", "Emulator", "project_version",
    "run_python", "wait_until",
]


def project_version() -> tuple[int, int, int]:
    """The version of the CMake project, the one the packages and the firmware carry."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(\S+ VERSION (\d+)\.(\d+)\.(\d+)", text, re.MULTILINE)
    assert found, "CMakeLists.txt names no project version"
    return tuple(int(part) for part in found.groups())


def run_python(*args, timeout=60, **kwargs):
    """Runs this session's interpreter, with its environment, on args."""
    return subprocess.run(
        [sys.executable, *map(str, args)], capture_output=True, text=True, timeout=timeout, **kwargs
    )
