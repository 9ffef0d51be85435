#!/usr/bin/env python3
"""The installed programs, run from /usr/bin as a user would, in a network
namespace of their own: olvane talks to olvane-device, and bitdeck and voltdeck
open their windows in Xvfb and close with status 0."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
os.environ["DECK_BUILD_DIR"] = "/usr"
import deckharness  # noqa: E402

deckharness.ensure_isolated()


def main():
    with deckharness.Display() as display, deckharness.Emulator() as emulator:
        levels = subprocess.run(["/usr/bin/olvane", "dio", emulator.host, "read"], capture_output=True,
                                text=True, timeout=30)
        if levels.returncode != 0 or not re.fullmatch(r"0x[0-9a-f]+\n", levels.stdout):
            print(f"olvane dio {emulator.host} read: status {levels.returncode}, "
                  f"output {levels.stdout!r} {levels.stderr!r}")
            return 1
        print(f"olvane dio {emulator.host} read: {levels.stdout.strip()}")
        for program in ("bitdeck", "voltdeck"):
            with deckharness.App(program, display, emulator) as app:
                status = app.close()
                if status != 0:
                    print(f"{program} exited with status {status}: {app.stderr()}")
                    return 1
                print(f"{program}: window shown, closed with status 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
