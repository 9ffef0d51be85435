"""When the X server goes away under a running window, each program ends at
once with the toolkit's message and a failure status, and a connected device
sees its session close. Each test has an X server of its own, killed midway."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from deckharness import App, Display, Emulator, wait_until  # noqa: E402

# How long a program may take to end once its display is gone.
END_BOUND = 2.0


class DisplayLoss(unittest.TestCase):
    def check_program(self, program):
        with Display(accessibility=False) as display, Emulator(["--inputs", "static"]) as emu:
            with App(program, display, emu) as app:
                app.connect_by_keyboard(emu)
                display.xvfb.kill()
                lost = time.monotonic()
                display.xvfb.wait()
                wait_until(lambda: not app.alive(), timeout=END_BOUND + 3, what=f"{program} to end")
                # Measured from the kill, with the polling's slack on top.
                self.assertLess(time.monotonic() - lost, END_BOUND + 0.1, f"{program} took too long")
                self.assertNotEqual(app.proc.returncode, 0)
                self.assertGreater(app.proc.returncode, 0, f"{program} died of a signal: {app.stderr()}")
                self.assertIn("The X11 connection broke", app.stderr())
                self.assertNotIn("Sanitizer", app.stderr())
                wait_until(lambda: emu.state()["sessions"] == 0, what="the device to see the session close")

    def test_bitdeck(self):
        self.check_program("bitdeck")

    def test_voltdeck(self):
        self.check_program("voltdeck")


if __name__ == "__main__":
    unittest.main()
