"""bitdeck end to end: the real program in Xvfb against the real emulator,
driven with mouse clicks at the controls' places and read through the
emulator's state and log, screenshots and the accessibility tree."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from deckharness import BUILD_DIR, App, DeckTestCase, Emulator, free_udp_port, wait_until  # noqa: E402
from discoveryflood import DiscoveryFlood  # noqa: E402

# The window's layout, window-relative pixels.
GROUP_TOP = (41, 137)  # Port A, Port B
PICTURE_TOP = 32
TOGGLE_TOP = 64
CELL = 24
CONNECT_CENTRE = (320 - 32, 20)  # Connect and Disconnect share the right 64 pixels of the top panel


def _sanitized_build():
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as cache:
            return any(line.startswith("SANITIZE:") and line.strip().split("=", 1)[1] for line in cache)
    except OSError:
        return False


# The longest a user may wait for the window to answer, flood or not. A
# sanitized build runs the same code several times slower, so it gets more.
ANSWER_BOUND = 1.0 if _sanitized_build() else 0.3

FACE = (132, 132, 132)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
RED = (255, 0, 0)
BEVEL_LIGHT = (198, 198, 198)


def cell_left(line):
    return 176 - CELL * (line % 8)


def picture_origin(line):
    return cell_left(line), GROUP_TOP[line // 8] + PICTURE_TOP


def toggle_centre(line):
    return cell_left(line) + CELL // 2, GROUP_TOP[line // 8] + TOGGLE_TOP + CELL // 2


def shown_picture(image, line):
    """'high', 'low' or '' from a picture's telling pixels on screen."""
    x, y = picture_origin(line)
    tile = image.pixel(x, y) == WHITE and image.pixel(x + 23, y + 23) == BLACK
    if tile and image.pixel(x + 12, y + 12) == RED and image.pixel(x + 5, y + 5) == FACE:
        return "high"
    if tile and image.pixel(x + 5, y + 5) == BLACK and image.pixel(x + 12, y + 12) == FACE:
        return "low"
    return ""


def bits(word):
    return [(word >> line) & 1 for line in range(16)]


class BitdeckEndToEnd(DeckTestCase):
    program = "bitdeck"

    def host_text(self, app):
        combo = app.find_all("ROLE_COMBO_BOX")[0]
        texts = [combo.name] + [app.text(node) for node in app._walk(combo)]
        return next((t for t in texts if t), "")

    def connect(self, emu, app):
        wait_until(lambda: self.host_text(app) == emu.host, timeout=10,
                   what="the emulator found and preselected")
        app.click_at(*CONNECT_CENTRE)
        disconnect = app.find("Disconnect", "ROLE_PUSH_BUTTON")
        wait_until(lambda: app.showing(disconnect), what="Disconnect offered")

    def descriptions(self, app):
        return [app.description(app.find(f"Line {line}")) for line in range(16)]

    def wait_pictures(self, app, expected, what):
        """Waits until the pictures' descriptions and the screen both show expected."""
        wait_until(lambda: self.descriptions(app) == expected, what=what + " (accessibility)")
        wait_until(lambda: self.on_screen(app) == expected, what=what + " (screen)")

    @staticmethod
    def on_screen(app):
        image = app.screenshot()
        return [shown_picture(image, line) for line in range(16)]

    def toggles(self, app):
        return [app.checked(app.find(f"Out {line}")) for line in range(16)]

    @staticmethod
    def levels_text(word):
        return ["high" if bit else "low" for bit in bits(word)]

    def test_connect_shows_directions_and_levels(self):
        emu, app = self.start()
        emu.control("inputs * a5c3")
        # Another client makes some lines outputs (latch 0) before bitdeck connects.
        tool = os.path.join(BUILD_DIR, "bin", "olvane")
        subprocess.run([tool, "dio", emu.host, "config", "0x0", "0xffff0ff0"], check=True,
                       capture_output=True, timeout=10)
        self.assertEqual(self.descriptions(app), [""] * 16, "pictures stay empty before a connect")
        self.connect(emu, app)
        ops = [entry["op"] for entry in emu.log()]
        self.assertIn("dio_read_direction", ops)
        outputs = [line < 4 or line >= 12 for line in range(16)]
        wait_until(lambda: self.toggles(app) == outputs, what="the toggles show the outputs")
        # Outputs read their latch (0), inputs the stimulus.
        self.wait_pictures(app, self.levels_text(0xA5C3 & 0x0FF0), "the first poll draws all 16")
        # The lines move with the device's inputs at the next polls.
        emu.control("inputs * 0110")
        self.wait_pictures(app, self.levels_text(0x0110), "the pictures follow the inputs")

    def test_toggle_and_picture_clicks_drive_the_device(self):
        emu, app = self.start()
        emu.control("inputs * 0000")
        self.connect(emu, app)
        self.wait_pictures(app, self.levels_text(0), "all lines low")

        # "Out 3" makes line 3 an output and sends its level bit as 1.
        app.click_at(*toggle_centre(3))
        wait_until(lambda: (emu.state()["direction"] >> 3) & 1 == 0, what="line 3 an output")
        self.assertEqual(emu.state()["direction"] & 0xFFFF, 0xFFFF & ~(1 << 3))
        wait_until(lambda: self.toggles(app) == [line == 3 for line in range(16)],
                   what="Out 3 alone checked")
        self.wait_pictures(app, self.levels_text(1 << 3), "line 3 reads its latch, high")

        # A click on its picture flips its latch; the picture follows at the next poll.
        x, y = picture_origin(3)
        app.click_at(x + 12, y + 12)
        wait_until(lambda: (emu.state()["latch"] >> 3) & 1 == 0, what="the latch of line 3 cleared")
        self.wait_pictures(app, self.levels_text(0), "line 3 low again")
        app.click_at(x + 12, y + 12)
        wait_until(lambda: (emu.state()["latch"] >> 3) & 1 == 1, what="the latch of line 3 set")
        self.wait_pictures(app, self.levels_text(1 << 3), "line 3 high again")

        # "Out 3" again makes it an input; it reads the stimulus (0).
        app.click_at(*toggle_centre(3))
        wait_until(lambda: emu.state()["direction"] & 0xFFFF == 0xFFFF, what="line 3 an input")
        wait_until(lambda: not any(self.toggles(app)), what="every toggle up")
        self.wait_pictures(app, self.levels_text(0), "line 3 reads its input")

    def test_keyboard_alone_connects_makes_a_line_an_output_and_sets_it(self):
        emu, app = self.start()
        emu.control("inputs * 0000")
        # The first scan empties the host field as it starts: type after it.
        wait_until(lambda: self.host_text(app) == emu.host, timeout=10, what="the first scan over")
        app.take_focus()
        # Spaces around the host are no part of it; Enter in the host field connects.
        app.type_keys("ctrl+a")
        app.type_text(f" {emu.host} ")
        app.type_keys("Return")
        disconnect = app.find("Disconnect", "ROLE_PUSH_BUTTON")
        wait_until(lambda: app.showing(disconnect), what="Disconnect offered")
        self.wait_pictures(app, self.levels_text(0), "all lines low")
        picture = app.find("Line 3")
        self.assertFalse(app.focusable(picture), "an input line's picture takes no focus")

        # Space on "Out 3" makes line 3 an output and sends its level bit as 1.
        app.tab_to(app.find("Out 3"))
        app.type_keys("space")
        wait_until(lambda: emu.state()["direction"] & 0xFFFF == 0xFFFF & ~(1 << 3), what="line 3 an output")
        wait_until(lambda: app.focusable(picture), what="line 3's picture offered to the keyboard")

        # Its picture comes just before its toggle; Space there does what a click does.
        app.tab_to(picture, key="shift+Tab")
        x, y = picture_origin(3)
        wait_until(lambda: any(app.screenshot().pixel(x + 1, y + row) != BEVEL_LIGHT for row in range(2, 22)),
                   what="a focus frame inside the picture's edge")
        app.type_keys("space")
        wait_until(lambda: (emu.state()["latch"] >> 3) & 1 == 0, what="line 3 set low")
        self.wait_pictures(app, self.levels_text(0), "line 3 low")
        app.type_keys("space")
        wait_until(lambda: (emu.state()["latch"] >> 3) & 1 == 1, what="line 3 set high")
        self.wait_pictures(app, self.levels_text(1 << 3), "line 3 high")
        self.assertEqual(emu.state()["direction"] & 0xFFFF, 0xFFFF & ~(1 << 3))

        # Disconnect is reached and pressed from the keyboard too.
        app.tab_to(disconnect)
        app.type_keys("space")
        wait_until(lambda: emu.state()["sessions"] == 0, what="the session closed")

    def test_failed_level_read_empties_the_pictures_until_the_next_good_poll(self):
        emu, app = self.start()
        emu.control("inputs * 00ff")
        self.connect(emu, app)
        self.wait_pictures(app, self.levels_text(0x00FF), "lines drawn")
        emu.control("fail * dio_read_all 5")
        wait_until(lambda: app.status_text() == "Error 5 from DIO_ReadAll.", what="the status message")
        self.wait_pictures(app, [""] * 16, "all pictures empty")
        # Reads succeed again: every line comes back although no level changed;
        # the message stays.
        emu.control("fail * dio_read_all 0")
        self.wait_pictures(app, self.levels_text(0x00FF), "lines drawn again")
        emu.control("inputs * ff00")
        self.wait_pictures(app, self.levels_text(0xFF00), "a change of level drawn")
        self.assertEqual(app.status_text(), "Error 5 from DIO_ReadAll.")

    def test_disconnect_empties_the_pictures_and_stops_polling(self):
        emu, app = self.start()
        emu.control("inputs * 0f0f")
        self.connect(emu, app)
        self.wait_pictures(app, self.levels_text(0x0F0F), "lines drawn")
        app.click_at(*CONNECT_CENTRE)
        connect = app.find("Connect", "ROLE_PUSH_BUTTON")
        wait_until(lambda: app.showing(connect), what="Connect offered again")
        self.wait_pictures(app, [""] * 16, "all pictures empty")
        # The session closed, so no poll can follow.
        wait_until(lambda: emu.state()["sessions"] == 0, what="the session closed")
        self.assertEqual(app.status_text(), "")

    def test_vanished_device_leaves_the_window_responsive(self):
        emu, app = self.start()
        self.connect(emu, app)
        wait_until(lambda: all(self.descriptions(app)), what="lines drawn")
        emu.kill()
        wait_until(lambda: app.status_text().endswith(" from DIO_ReadAll."),
                   what="the lost device reported")
        self.wait_pictures(app, [""] * 16, "all pictures empty")
        for _ in range(10):
            self.assertTrue(app.responsive(timeout=0.3))
        app.click_at(*CONNECT_CENTRE)
        connect = app.find("Connect", "ROLE_PUSH_BUTTON")
        wait_until(lambda: app.showing(connect), what="Connect offered after Disconnect")


    def test_discovery_flood_leaves_the_window_responsive(self):
        # Four senders answer each of the scan's probes with bursts of 256 replies,
        # every one a device never seen before, as any host that sees a broadcast
        # probe can; bitdeck probes only the flood's port. Six probes' worth: when
        # the list did not fit, the window scans again with a larger buffer, and
        # that scan meets the flood too.
        port = free_udp_port()
        app = App(self.program, self.display, env={"OLVANE_DISCOVERY_PORT": str(port)}).__enter__()
        self.addCleanup(app.__exit__, None, None, None)
        self.addCleanup(self._close_cleanly, app)
        redetect = app.find("Redetect", "ROLE_PUSH_BUTTON")
        picture = app.find("Line 0")
        wait_until(lambda: app.sensitive(redetect), what="the first scan over")

        answers = []
        with DiscoveryFlood(port, senders=4, batch=256, per_probe=256 * 256, total=6 * 256 * 256,
                            seconds=30) as flood:
            app.click(redetect)
            wait_until(flood.probes, what="the scan's first probe")
            reported = None

            def scan_over():
                # Each query meets the window wherever the scan has got to: still
                # collecting, filling the host list, or done. A second after the scan
                # reported and the senders went quiet, the list is filled.
                nonlocal reported
                answers.append(app.answer_seconds(picture))
                if answers[-1] >= ANSWER_BOUND:
                    return True
                if not app.sensitive(redetect) or not flood.idle():
                    reported = None
                elif reported is None:
                    reported = time.monotonic()
                return reported is not None and time.monotonic() - reported > 1.0

            wait_until(scan_over, timeout=120, what="the flooded scan reported and the flood over")
            flooded = flood.replies()
        self.assertGreater(flooded, 0, "the flood sent nothing")
        late = "went unanswered" if answers[-1] == float("inf") else f"took {answers[-1] * 1000:.0f} ms"
        self.assertLess(answers[-1], ANSWER_BOUND,
                        f"a query {late} after {len(answers) - 1} in time, "
                        f"while {flooded} replies flooded the scan")

        # The flood is over: a real device on the same port is found and works.
        emu = Emulator(["--inputs", "static"], discovery_port=port).__enter__()
        self.addCleanup(emu.__exit__, None, None, None)
        emu.control("inputs * 0f0f")
        app.click(redetect)
        self.connect(emu, app)
        self.wait_pictures(app, self.levels_text(0x0F0F), "lines drawn after the flood")
        self.assertLess(app.answer_seconds(picture), ANSWER_BOUND)
        self.assertEqual(app.close(), 0, app.stderr())


if __name__ == "__main__":
    unittest.main()
