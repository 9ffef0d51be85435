"""voltdeck for real: the program in Xvfb against the emulator, driven with xdotool.

What the device received is read from the emulator's request log and state; what
the window shows is read through the accessibility tree.
"""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from deckharness import DeckTestCase, wait_until  # noqa: E402

# The emulator's default ranges as (low, high) volts, and the slider ends they give:
# Min = -1000 x high at the top, Max = -1000 x low at the bottom.
RANGES = {0: (-10.0, 10.0), 1: (0.0, 5.0), 2: (0.0, 10.0), 3: (-5.0, 5.0)}
SLIDER_ENDS = {ch: (round(-1000 * high), round(-1000 * low)) for ch, (low, high) in RANGES.items()}


def outputs(entries):
    """(channel, volts) of every output command in the log entries, in order."""
    return [(e["args"]["channel"], e["args"]["volts"]) for e in entries if e["op"] == "dac_output_v"]


def ops(entries):
    return [e["op"] for e in entries]


def volts_of(position):
    return -position / 1000.0


class VoltdeckEndToEnd(DeckTestCase):
    program = "voltdeck"

    def setUp(self):
        self.emu, self.app = self.start("--devices", "1")

    # --- steps of a user ---------------------------------------------------------

    def hosts_shown(self):
        """The texts of the device selector's host field and list."""
        texts = []
        for combo in self.app.find_all("ROLE_COMBO_BOX"):
            texts += [combo.name] + [self.app.text(node) for node in self.app._walk(combo)]
        return texts

    def slider(self, channel):
        return self.app.find(f"Channel {channel}", role="ROLE_SLIDER")

    def label_text(self, channel):
        return self.app.description(self.app.find(f"Channel {channel} voltage"))

    def connect(self):
        """Waits for the scan to offer the emulator's device, then clicks Connect."""
        wait_until(lambda: self.emu.host in self.hosts_shown(), timeout=10,
                   what=f"the scan to offer {self.emu.host}")
        self.app.click(self.app.find("Connect", role="ROLE_PUSH_BUTTON"))
        wait_until(lambda: self.app.showing(self.slider(0)), what="the sliders to show")
        wait_until(lambda: "dac_enable" in ops(self.emu.log()), what="the outputs to be enabled")
        return len(self.emu.log())

    def position(self, channel):
        return int(round(self.app.value(self.slider(channel))))

    # --- behaviour ---------------------------------------------------------------

    def test_connect_scales_sliders_zeroes_and_enables_outputs(self):
        self.connect()
        log = self.emu.log()
        dac = [e for e in log if e["op"].startswith("dac")]
        self.assertEqual(ops(dac), ["dac_get_range"] * 4 + ["dac_output_v", "dac_enable"])
        self.assertEqual([e["args"]["channel"] for e in dac[:4]], [0, 1, 2, 3])
        self.assertEqual(outputs(dac), [(-1, 0.0)])
        for channel, (top, bottom) in SLIDER_ENDS.items():
            with self.subTest(channel=channel):
                value = self.slider(channel).queryValue()
                self.assertEqual((value.minimumValue, value.maximumValue), (top, bottom))
                self.assertEqual(self.position(channel), 0)
                self.assertEqual(self.label_text(channel), "0V")
        state = self.emu.state()
        self.assertTrue(state["enabled"])
        self.assertEqual([(d["set"], d["output"]) for d in state["dac"]], [(0.0, 0.0)] * 4)

    def test_drag_sends_one_command_with_the_final_voltage(self):
        since = self.connect()
        self.app.drag(self.slider(0), 0, -120, steps=40)  # upwards: a higher voltage
        moved = wait_until(lambda: self.position(0) != 0 and self.position(0), what="the slider to move")
        self.assertLess(moved, 0)
        wait_until(lambda: (0, volts_of(self.position(0))) in outputs(self.emu.log()[since:]),
                   what="channel 0's voltage at the device")
        # A later movement of another channel is sent in a later tick: once it has
        # arrived, any second command of the drag would be in the log before it.
        self.app.key(self.slider(3), "Up")
        wait_until(lambda: any(ch == 3 for ch, _ in outputs(self.emu.log()[since:])),
                   what="channel 3's voltage at the device")
        sent = outputs(self.emu.log()[since:])
        self.assertEqual([v for ch, v in sent if ch == 0], [volts_of(self.position(0))])
        self.assertEqual(self.label_text(0), f"{volts_of(self.position(0)):g}V")
        self.assertEqual(self.emu.state()["dac"][0]["output"], volts_of(self.position(0)))

    def test_two_sliders_within_the_pause_send_in_channel_order(self):
        since = self.connect()
        # A click on the track above each thumb, channel 2 first, then channel 0, in one
        # xdotool run: a few milliseconds apart (xdotool's own "click" waits too long).
        places = []
        for channel in (2, 0):
            x, y, w, h = self.app.extents(self.slider(channel))
            places += ["mousemove", str(x + w // 2), str(y + h // 4), "mousedown", "1", "mouseup", "1"]
        self.display.run("xdotool", *places)
        wait_until(lambda: len(outputs(self.emu.log()[since:])) >= 2, what="two output commands")
        sent = outputs(self.emu.log()[since:])
        self.assertEqual(sent, [(0, volts_of(self.position(0))), (2, volts_of(self.position(2)))])
        self.assertNotEqual(self.position(2), 0)

    def test_keyboard_alone_connects_and_sets_a_channel(self):
        wait_until(lambda: self.emu.host in self.hosts_shown(), timeout=10, what="the scan")
        self.app.take_focus()
        self.app.type_keys("ctrl+a")
        self.app.type_text(self.emu.host)
        self.app.type_keys("Return")
        wait_until(lambda: self.app.showing(self.slider(0)), what="the sliders to show")
        wait_until(lambda: "dac_enable" in ops(self.emu.log()), what="the outputs to be enabled")
        since = len(self.emu.log())

        # Up raises the voltage one millivolt a press. (Presses further apart than
        # the send delay, on a busy machine, are sent one by one: the last counts.)
        self.app.tab_to(self.slider(2))
        self.app.type_keys(*["Up"] * 5)
        wait_until(lambda: self.position(2) == -5, what="the slider five steps up")
        wait_until(lambda: self.emu.state()["dac"][2]["output"] == 0.005, what="0.005 V at channel 2")
        sent = outputs(self.emu.log()[since:])
        self.assertEqual(sent[-1], (2, 0.005))
        self.assertEqual({ch for ch, _ in sent}, {2})
        self.assertEqual(self.label_text(2), "0.005V")

        # Page Up raises it a volt.
        self.app.type_keys("Prior")
        wait_until(lambda: self.emu.state()["dac"][2]["output"] == 1.005, what="1.005 V at channel 2")

        self.app.tab_to(self.app.find("Disconnect", role="ROLE_PUSH_BUTTON"))
        self.app.type_keys("space")
        wait_until(lambda: self.emu.state()["sessions"] == 0, what="the session to end")

    def test_refused_connect_is_reported_in_the_status_bar(self):
        with socket.socket() as s:  # a loopback port nobody listens on
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        wait_until(lambda: self.emu.host in self.hosts_shown(), timeout=10, what="the scan")
        combo = self.app.find_all("ROLE_COMBO_BOX")[0]
        x, y, w, h = self.app.extents(combo)
        self.display.run("xdotool", "mousemove", "--sync", str(x + w // 3), str(y + h // 2),
                         "click", "1", "key", "ctrl+a", "type", f"127.0.0.1:{port}")
        self.app.click(self.app.find("Connect", role="ROLE_PUSH_BUTTON"))
        wait_until(lambda: self.app.status_text() == "Error 1225 from Connect.",
                   what="the failure in the status bar")
        self.assertTrue(self.app.showing(self.app.find("Connect", role="ROLE_PUSH_BUTTON")))
        self.assertEqual(self.emu.log(), [])

    def test_closing_while_connected_disconnects(self):
        since = self.connect()
        self.assertEqual(self.emu.state()["sessions"], 1)
        self.assertEqual(self.app.close(), 0)
        wait_until(lambda: self.emu.state()["sessions"] == 0, what="the session to end")
        self.assertEqual(outputs(self.emu.log()[since:]), [])
        self.assertNotIn("dac_enable", ops(self.emu.log()[since:]))


if __name__ == "__main__":
    unittest.main()
