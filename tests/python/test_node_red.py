"""The Node-RED flows of docs/examples, imported into a real Node-RED (the
versions tests/node-red/package.json pins, installed by scripts/setup into
~/.cache/olvane-node-red) through its admin API on loopback: the Modbus flow
against the emulator's Modbus face, the MQTT flow through a real mosquitto and
olvane-mqtt. Values go both ways: the device's into the flows' outputs, and
the flows' inject nodes into the device."""

import json
import re
import os
import shutil
import socket
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest
from support import BUILD_DIR, OLVANE_TOOL, SOURCE, Emulator, wait_until

CACHE = Path(os.environ.get("OLVANE_NODE_RED_CACHE", Path.home() / ".cache" / "olvane-node-red"))
RED = CACHE / "node_modules" / "node-red" / "red.js"
SETTINGS = SOURCE / "tests" / "node-red" / "settings.js"
EXAMPLES = SOURCE / "docs" / "examples"
BRIDGE = Path(BUILD_DIR) / "bin" / "olvane-mqtt"
# Node-RED starts in a few seconds; a loaded machine takes longer.
START = 60.0
# A poll of the flows is once a second, a change through the bridge is milliseconds.
SEEN = 15.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def node_red_or_skip():
    if shutil.which("node") is None:
        pytest.skip("node is not installed (scripts/setup installs nodejs)")
    if not RED.exists():
        why = CACHE / "unavailable"
        reason = why.read_text(encoding="utf-8").strip() if why.exists() else "not installed"
        pytest.skip(f"Node-RED is not in {CACHE}: {reason} (scripts/setup installs it from the "
                    "npm registry)")


class NodeRed:
    """Node-RED on a loopback port, with a user folder in tmp_path."""

    def __init__(self, tmp_path):
        self.port = free_port()
        self.folder = tmp_path / "node-red"
        self.folder.mkdir()
        self.taps = tmp_path / "taps.jsonl"
        self.log = open(tmp_path / "node-red.log", "w+", encoding="utf-8")
        env = dict(os.environ, OLVANE_NODE_RED_PORT=str(self.port),
                   OLVANE_NODE_RED_USER_DIR=str(self.folder), NODE_RED_DISABLE_TELEMETRY="1")
        self.process = subprocess.Popen(
            ["node", str(RED), "--settings", str(SETTINGS)], env=env, cwd=self.folder,
            stdout=self.log, stderr=subprocess.STDOUT)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def request(self, path, body=None, headers=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url(path), data=data, headers={
            "Accept": "application/json", "Content-Type": "application/json", **(headers or {})})
        with urllib.request.urlopen(request, timeout=10) as response:
            text = response.read()
            json_reply = response.headers.get_content_type() == "application/json"
            return response.status, json.loads(text) if text and json_reply else text

    def ready(self):
        assert self.process.poll() is None, f"Node-RED exited: {self.output()}"
        try:
            return self.request("/settings")[0] == 200
        except (urllib.error.URLError, ConnectionError):
            return False

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def deploy(self, nodes):
        status, _ = self.request("/flows", nodes, {"Node-RED-Deployment-Type": "full"})
        assert status in (200, 204)

    def inject(self, node_id):
        status, _ = self.request(f"/inject/{node_id}", {})
        assert status == 200

    def tapped(self, tap):
        """What the tap named tap has seen, oldest first."""
        if not self.taps.exists():
            return []
        lines = self.taps.read_text(encoding="utf-8").splitlines()
        return [seen["payload"] for seen in map(json.loads, lines) if seen["tap"] == tap]

    def wait(self, predicate, what):
        """wait_until, with what Node-RED logged and the taps saw when it times out."""
        try:
            return wait_until(predicate, SEEN, what, interval=0.05)
        except AssertionError as e:
            taps = self.taps.read_text(encoding="utf-8")[-3000:] if self.taps.exists() else ""
            raise AssertionError(f"{e}\ntaps:\n{taps}\nNode-RED:\n{self.output()[-3000:]}") from None

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


@pytest.fixture
def node_red(tmp_path):
    node_red_or_skip()
    red = NodeRed(tmp_path)
    try:
        wait_until(red.ready, START, "Node-RED's admin API", interval=0.1)
        _, nodes = red.request("/nodes")
        modules = {node["module"]: node.get("version") for node in nodes}
        assert modules.get("node-red-contrib-modbus") == "5.23.3", modules
        yield red
    finally:
        red.stop()


def example(name):
    return json.loads((EXAMPLES / name).read_text(encoding="utf-8"))


def with_taps(nodes, taps, path):
    """The flow with each (node id, output) of taps also wired to a file node
    that writes a JSON line {"tap": node id, "payload": ...} to path."""
    by_id = {node["id"]: node for node in nodes}
    added = []
    for node_id, output in taps:
        node = by_id[node_id]
        tap = f"tap.{node_id}"
        node["wires"][output].append(tap)
        added += [
            {"id": tap, "type": "function", "z": node["z"], "name": tap, "outputs": 1,
             "func": "msg.payload = JSON.stringify({tap: %s, payload: msg.payload});\nreturn msg;"
                     % json.dumps(node_id),
             "x": 100, "y": 600, "wires": [[f"{tap}.file"]]},
            {"id": f"{tap}.file", "type": "file", "z": node["z"], "name": "", "filename": str(path),
             "filenameType": "str", "appendNewline": True, "createDir": False,
             "overwriteFile": "false", "encoding": "none", "x": 300, "y": 600, "wires": [[]]},
        ]
    return nodes + added


def test_the_modbus_flow_reads_and_writes_the_device(node_red):
    with Emulator(args=["--inputs", "static", "--modbus", "127.0.0.1:0",
                        "--modbus-role", "operator"]) as emu:
        flow = example("node-red-modbus.json")
        (client,) = [node for node in flow if node["type"] == "modbus-client"]
        client.update(tcpHost="127.0.0.1", tcpPort=str(emu.modbus_port))
        node_red.deploy(with_taps(flow, [("olvane.modbus.levels", 0),
                                         ("olvane.modbus.volts.decode", 0)], node_red.taps))

        # The device's values reach the flow's outputs: line 8's level (FC 2)
        # and channel 1's set volts (FC 3, decoded by the function node).
        emu.control("inputs * 0x0100")
        subprocess.run([str(OLVANE_TOOL), "dac", emu.host, "out", "1", "2.5"], check=True, timeout=60)
        node_red.wait(lambda: any(len(levels) >= 16 and levels[8] and not levels[9]
                                  for levels in node_red.tapped("olvane.modbus.levels")),
                      "line 8 high in the flow's levels")
        node_red.wait(lambda: [0, 2.5, 0, 0] in node_red.tapped("olvane.modbus.volts.decode"),
                      "channel 1's 2.5 V in the flow's volts")

        # The flow's inject nodes reach the device.
        node_red.inject("olvane.modbus.directions.inject")
        node_red.wait(lambda: emu.state()["direction"] == 0xFF00, "lines 0-7 outputs")
        node_red.inject("olvane.modbus.line0.on")
        node_red.wait(lambda: emu.state()["latch"] & 1, "line 0 on")
        node_red.inject("olvane.modbus.volts0.inject")
        node_red.wait(lambda: emu.state()["dac"][0]["set"] == 1.25, "channel 0 at 1.25 V")
        node_red.inject("olvane.modbus.enable.inject")
        node_red.wait(lambda: emu.state()["enabled"], "the outputs enabled")
        node_red.inject("olvane.modbus.line0.off")
        node_red.wait(lambda: not emu.state()["latch"] & 1, "line 0 off")
        node_red.wait(lambda: any(volts[0] == 1.25
                                  for volts in node_red.tapped("olvane.modbus.volts.decode")),
                      "channel 0's 1.25 V read back")


@pytest.fixture
def broker(tmp_path):
    if shutil.which("mosquitto", path="/usr/sbin:/usr/bin") is None:
        pytest.skip("mosquitto is not installed (scripts/setup installs it)")
    port = free_port()
    config = tmp_path / "mosquitto.conf"
    config.write_text(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    mosquitto = shutil.which("mosquitto", path="/usr/sbin:/usr/bin")
    process = subprocess.Popen([mosquitto, "-c", str(config)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: listening(port), 10, "mosquitto's port", interval=0.05)
        yield port
    finally:
        process.terminate()
        process.wait(timeout=10)


def test_the_mqtt_flow_switches_the_light_through_the_bridge(node_red, broker, tmp_path):
    with Emulator(args=["--inputs", "static"]) as emu:
        serial = emu.devices[0][0]
        subprocess.run([str(OLVANE_TOOL), "dio", emu.host, "config", "0", "0xFFF7"],  # line 3 out
                       check=True, timeout=60)
        config = tmp_path / "mqtt.toml"
        config.write_text(
            f'[broker]\nhost = "127.0.0.1"\nport = {broker}\nclient_id = "olvane-mqtt-test"\n'
            '[bridge]\nbase_topic = "olvane"\npoll_ms = 100\nhome_assistant = false\n'
            f'[devices]\nhosts = ["{emu.host}"]\nscan = false\n')
        bridge = subprocess.Popen([str(BRIDGE), "--config", str(config)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            flow = example("node-red-mqtt.json")
            by_id = {node["id"]: node for node in flow}
            # The one place the device is named.
            env = {var["name"]: var for var in by_id["olvane.mqtt"]["env"]}
            env["OLVANE_SERIAL"]["value"] = serial
            by_id["olvane.mqtt.broker"]["port"] = str(broker)
            node_red.deploy(with_taps(flow, [("olvane.mqtt.door", 0)], node_red.taps))

            # The bridge's retained level reaches the flow once it subscribes.
            node_red.wait(lambda: "OFF" in node_red.tapped("olvane.mqtt.door"),
                          "the door's level in the flow")
            # Device to flow and back: the door opens, the flow switches the light on.
            emu.control("inputs * 0x0001")
            node_red.wait(lambda: "ON" in node_red.tapped("olvane.mqtt.door"), "the door ON")
            node_red.wait(lambda: emu.state()["latch"] & 0x8, "line 3 on")
            # The flow's inject nodes to the device.
            node_red.inject("olvane.mqtt.light.off")
            node_red.wait(lambda: not emu.state()["latch"] & 0x8, "line 3 off")
            node_red.inject("olvane.mqtt.light.on")
            node_red.wait(lambda: emu.state()["latch"] & 0x8, "line 3 on again")
        finally:
            bridge.terminate()
            bridge.wait(timeout=10)


def test_the_modbus_recipe_names_what_the_editor_shows():
    node_red_or_skip()
    editor = CACHE / "node_modules" / "node-red-contrib-modbus" / "modbus"
    shown = " ".join((editor / f"modbus-{kind}.html").read_text(encoding="utf-8")
                     for kind in ("read", "write"))
    options = {" ".join(text.split()) for text in re.findall(r"<option [^>]*>([^<]*)</option>", shown)}
    recipe = (SOURCE / "docs" / "modbus.md").read_text(encoding="utf-8")
    recipe = recipe[recipe.index("### Node-RED"):recipe.index("## Port 502")]
    named = {" ".join(label.split()) for label in re.findall(r'"(FC \d+: [^"]+)"', recipe)}
    assert len(named) >= 5
    assert named <= options, f"not in the editor: {named - options}"
