"""What the Python package's tests share: paths, the emulator, running scripts."""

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

__all__ = ["BUILD_DIR", "EXAMPLES", "HANG", "OLVANE_TOOL", "SOURCE", "Emulator", "run_python", "wait_until"]


def run_python(*args, timeout=60, **kwargs):
    """Runs this session's interpreter, with its environment, on args."""
    return subprocess.run(
        [sys.executable, *map(str, args)], capture_output=True, text=True, timeout=timeout, **kwargs
    )
