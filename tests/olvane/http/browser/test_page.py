"""The device's own page in headless Chromium against a real olvane-device:
log in, follow the lines, drive lines, volts and the watchdog, a monitor's
page without controls, log out, and screenshots kept in the build tree."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import ssl

BIN = os.environ.get("OLVANE_BIN", "")
ARTEFACTS = os.environ.get("OLVANE_ARTEFACTS", tempfile.gettempdir())
SKIP = 77

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover - reported as skipped
    webdriver = None


def tool(*args, env=None):
    return subprocess.run([os.path.join(BIN, "olvane"), *args], capture_output=True, text=True,
                          timeout=20, env=env)


class Device:
    """olvane-device with two web logins, op (operator) and mon (monitor)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="olvane-page-")
        self.http = "127.0.0.1:0"
        self.passwords = {}
        device_lines = []
        client_lines = []
        for name, role in (("op", "operator"), ("mon", "monitor")):
            made = json.loads(tool("--json", "key", "new", name, role, "--web").stdout)
            device_lines.append(made["device_line"])
            client_lines.append(made["client_line"])
            self.passwords[name] = made["web_password"]
        self.keys = os.path.join(self.dir, "keys")
        with open(os.open(self.keys, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("\n".join(device_lines) + "\n")
        self.start()
        client = os.path.join(self.dir, "client-keys")
        with open(os.open(client, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(client_lines[0].replace("HOST", self.host, 1) + "\n")
        self.env = dict(os.environ, OLVANE_KEYS=client)

    def start(self):
        self.process = subprocess.Popen(
            [os.path.join(BIN, "olvane-device"), "--port", "0", "--discovery-port", "0",
             "--control", "0", "--http", self.http, "--keys", self.keys, "--inputs", "static",
             "--watchdog-ms", "1000", "--name", "5=Pump", "--dac-name", "1=Valve"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.host = self.url = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line or line.strip() == "ready":
                break
            words = line.split()
            if words[0] == "device":
                self.serial, self.host = words[1], words[2]
            elif words[0] == "http":
                self.url = words[1].rstrip("/")
            elif words[0] == "control":
                self.control_port = int(words[1])
        if not self.url:
            raise RuntimeError("the device printed no http line")
        # A restart comes back where the page is.
        self.http = self.url[len("https://"):]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()

    def tool(self, *args):
        return tool(*args, env=self.env)

    def state(self):
        import socket
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=5) as s:
            s.sendall(("state %s\n" % self.serial).encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data.decode().split(" ", 1)[1] if data.startswith(b"ok ") else data)

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for(condition, seconds=5.0, what="a condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def missing():
    """What this machine lacks for the page's tests, or None."""
    if webdriver is None:
        return "python3-selenium is not installed"
    if shutil.which("chromium") is None or shutil.which("chromedriver") is None:
        return "chromium and chromium-driver are not installed"
    return None


if __name__ != "__main__" and missing():
    # ctest counts exit status SKIP as skipped, so the whole run is not taken
    # for a pass when no browser could run.
    print("skipped:", missing(), file=sys.stderr)
    sys.exit(SKIP)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.device = Device()
        options = webdriver.ChromeOptions()
        for flag in ("--headless=new", "--ignore-certificate-errors", "--window-size=1200,900",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--no-first-run", "--disable-gpu", "--disable-quic",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="olvane-chromium-")):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses root otherwise
        cls.browser = webdriver.Chrome(options=options)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.device.close()

    def login(self, name):
        b = self.browser
        b.delete_all_cookies()
        b.get(self.device.url + "/")
        WebDriverWait(b, 5).until(lambda d: d.find_element(By.ID, "loginForm").is_displayed())
        b.find_element(By.ID, "name").send_keys(name)
        b.find_element(By.ID, "password").send_keys(self.device.passwords[name] + Keys.ENTER)
        WebDriverWait(b, 5).until(lambda d: d.find_element(By.ID, "panel").is_displayed())

    def control(self, label):
        return self.browser.find_element(By.CSS_SELECTOR, '[aria-label="%s"]' % label)

    def problem(self):
        p = self.browser.find_element(By.ID, "problem")
        return p.text if p.is_displayed() else ""

    def test_1_operator_drives_lines_volts_and_the_watchdog(self):
        self.login("op")
        b = self.browser
        self.assertIn("Logged in as op (operator)", b.find_element(By.ID, "login").text)
        b.save_screenshot(os.path.join(ARTEFACTS, "page-light.png"))
        # Switch line 3 to an output, then flip it high: the tool reads it back.
        self.control("Switch the direction of line 3").click()
        wait_for(lambda: (self.device.state()["direction"] >> 3) & 1 == 0, what="line 3 an output")
        self.control("Flip the level line 3 drives").click()
        wait_for(lambda: self.device.tool("dio", self.device.host, "get", "3").stdout.split()
                 == ["3", "1"], what="the tool to read line 3 high")
        # The slider by keyboard to its top, and volts typed for another channel.
        slider = b.find_element(By.ID, "slider1")
        slider.send_keys(Keys.END)
        typed = b.find_element(By.ID, "volts2")
        typed.send_keys("1.5" + Keys.ENTER)
        def volts():
            lines = self.device.tool("dac", self.device.host, "get").stdout.splitlines()
            return dict(l.split()[:2] for l in lines if l[:1].isdigit())
        wait_for(lambda: float(volts().get("1", "nan")) == 5.0 and
                 float(volts().get("2", "nan")) == 1.5, what="dac get to show 5 V and 1.5 V")
        # Left alone, the watchdog trips; the page shows why a write is refused,
        # then clears the trip.
        wait_for(lambda: self.device.state()["watchdog"]["tripped"], seconds=10,
                 what="the watchdog to trip")
        self.control("Flip the level line 3 drives").click()
        wait_for(lambda: "watchdog" in self.problem(), what="the refusal's reason")
        b.find_element(By.ID, "clear").click()
        wait_for(lambda: not self.device.state()["watchdog"]["tripped"], what="the trip cleared")
        # Dark and narrow.
        b.execute_cdp_cmd("Emulation.setEmulatedMedia",
                          {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        b.save_screenshot(os.path.join(ARTEFACTS, "page-dark.png"))
        b.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        b.set_window_size(360, 900)
        b.save_screenshot(os.path.join(ARTEFACTS, "page-360.png"))
        width = b.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(width, 360 + 1, "the page scrolls sideways at 360 px")
        b.set_window_size(1200, 900)

    def test_2_a_line_the_tool_writes_shows_within_a_second(self):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        import base64
        login = base64.b64encode(("op:" + self.device.passwords["op"]).encode()).decode()
        request = urllib.request.Request(self.device.url + "/api/events", method="GET",
                                         headers={"Authorization": "Basic " + login})
        try:
            urllib.request.urlopen(request, context=ctx, timeout=5).close()
        except urllib.error.HTTPError as e:
            if e.code == 404:
                self.skipTest("this device serves no event stream")
        except Exception:
            pass
        self.login("op")
        self.device.tool("dio", self.device.host, "set", "6=1", "--output")
        row = self.browser.find_element(By.ID, "line6")
        wait_for(lambda: row.find_element(By.CLASS_NAME, "level").text == "high", seconds=1.0,
                 what="line 6 high on the page")

    def test_3_a_monitor_sees_no_controls_and_a_forged_post_is_refused(self):
        self.login("mon")
        b = self.browser
        self.assertIn("(monitor)", b.find_element(By.ID, "login").text)
        shown = [e for e in b.find_elements(By.CSS_SELECTOR, ".op") if e.is_displayed()]
        self.assertEqual(shown, [], "a monitor sees controls")
        status = b.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/session').then(r => r.json()).then(s => fetch('/api/lines', {
              method: 'POST', headers: {'Content-Type': 'application/json', 'X-CSRF-Token': s.csrf},
              body: JSON.stringify({set: {'3': 0}})})).then(r => done(r.status));""")
        self.assertEqual(status, 403)
        b.find_element(By.ID, "logout").click()
        WebDriverWait(b, 5).until(lambda d: d.find_element(By.ID, "loginForm").is_displayed())
        after = b.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/state').then(r => done(r.status));""")
        self.assertEqual(after, 401)


    def test_4_a_dropped_stream_shows_a_banner_and_the_page_comes_back(self):
        self.login("op")
        b = self.browser
        self.device.stop()
        WebDriverWait(b, 10).until(lambda d: d.find_element(By.ID, "banner").is_displayed())
        self.device.start()
        # The new process knows no session: the page asks for a login by itself.
        WebDriverWait(b, 15).until(lambda d: d.find_element(By.ID, "loginForm").is_displayed())
        self.assertFalse(b.find_element(By.ID, "banner").is_displayed())

    def test_5_the_names_the_device_gives_show_and_label_the_controls(self):
        self.login("op")
        b = self.browser
        row = b.find_element(By.ID, "line5")
        self.assertEqual(row.find_element(By.CLASS_NAME, "name").text, "Pump")
        self.assertEqual(b.find_element(By.ID, "line4").find_element(By.CLASS_NAME, "name").text,
                         "")
        for label in ("Switch the direction of line 5 (Pump)", "Flip the level line 5 (Pump) drives",
                      "Pulse line 5 (Pump)", "Pulse length of line 5 (Pump) in milliseconds",
                      "Switch the direction of line 4", "Channel 1 (Valve) volts to set",
                      "Set channel 1 (valve)"):
            self.assertTrue(self.control(label).is_enabled(), label)
        slider = b.find_element(By.CSS_SELECTOR, 'label[for="slider1"]')
        self.assertEqual(slider.text, "Channel 1 (Valve) volts")
        self.assertIn("Channel 1 (Valve): set",
                      b.find_element(By.ID, "channel1").find_element(By.CLASS_NAME, "set").text)


if __name__ == "__main__":
    unittest.main()
