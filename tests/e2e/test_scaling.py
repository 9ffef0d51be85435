"""On a screen of 192 dpi (the desktop's Xft.dpi) each window opens at twice its
designed size, with its fonts and pictures twice as large: the designed pixels
are pixels of 96 dpi. Each test has an X server of its own."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from deckharness import App, Display, Emulator, wait_until  # noqa: E402
from xconnection import XConnection  # noqa: E402

DESIGNED = {"bitdeck": (320, 272), "voltdeck": (336, 512)}
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
RED = (255, 0, 0)


class ScaledWithTheScreen(unittest.TestCase):
    def start(self, program):
        display = Display(size="1400x1200x24", accessibility=False).__enter__()
        self.addCleanup(display.__exit__, None, None, None)
        # Held open while the program starts: the server forgets its resources
        # when its last client leaves.
        x = XConnection(display.env["DISPLAY"])
        self.addCleanup(x.close)
        x.set_resources("Xft.dpi:\t192\n")
        emu = Emulator(["--inputs", "static"]).__enter__()
        self.addCleanup(emu.__exit__, None, None, None)
        app = App(program, display, emu).__enter__()
        self.addCleanup(app.__exit__, None, None, None)
        return emu, app

    def test_voltdeck_opens_at_twice_its_size(self):
        _, app = self.start("voltdeck")
        image = app.screenshot()
        self.assertEqual((image.width, image.height), tuple(2 * n for n in DESIGNED["voltdeck"]))

    def test_bitdeck_doubles_its_size_and_its_pictures(self):
        emu, app = self.start("bitdeck")
        image = app.screenshot()
        self.assertEqual((image.width, image.height), tuple(2 * n for n in DESIGNED["bitdeck"]))
        emu.control("inputs * 0001")
        app.connect_by_keyboard(emu)
        # Line 0's picture: designed at 176, 41 + 32, 24 x 24; each pixel now two by two.
        x, y = 2 * 176, 2 * (41 + 32)

        def high_picture_doubled():
            shot = app.screenshot()
            return (shot.pixel(x, y) == shot.pixel(x + 1, y + 1) == WHITE and
                    shot.pixel(x + 47, y + 47) == shot.pixel(x + 46, y + 46) == BLACK and
                    shot.pixel(x + 24, y + 24) == RED and shot.pixel(x + 48, y + 24) != RED)
        wait_until(high_picture_doubled, what="line 0's picture, high, at twice its size")


if __name__ == "__main__":
    unittest.main()
