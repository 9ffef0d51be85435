"""The device's Modbus/TCP face with pymodbus, beside the Python package on
our own port: a write on either face is seen on the other."""

import shlex
import shutil
import struct
import subprocess

import olvane
import pytest
from support import SOURCE, Emulator

pymodbus_client = pytest.importorskip("pymodbus.client")


@pytest.fixture
def faces():
    """One device with an operator Modbus face, the package's Device and a pymodbus master."""
    with Emulator(args=["--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role", "operator"]) as emu:
        master = pymodbus_client.ModbusTcpClient("127.0.0.1", port=emu.modbus_port, timeout=5)
        assert master.connect()
        with olvane.connect(emu.host) as device:
            yield device, master
        master.close()


def test_modbus_writes_are_seen_by_the_package(faces):
    device, master = faces
    assert not master.write_register(0, 0x0000, slave=1).isError()  # every line an output
    assert not master.write_coils(0, [True, False, True, True], slave=1).isError()
    assert device.levels == 0b1101
    volts = struct.unpack(">HH", struct.pack(">f", 1.25))
    assert volts == (0x3FA0, 0x0000)
    assert not master.write_registers(2, list(volts), slave=1).isError()
    assert not master.write_register(10, 1, slave=1).isError()


def test_package_writes_are_seen_by_modbus(faces):
    device, master = faces
    device.configure(data=0x8001, directions=0)
    assert master.read_coils(0, 16, slave=1).bits[:16] == [True] + [False] * 14 + [True]
    assert master.read_discrete_inputs(15, 1, slave=1).bits[0] is True
    device.output(3, -2.5)
    words = master.read_holding_registers(8, 2, slave=1).registers
    assert struct.unpack(">f", struct.pack(">HH", *words))[0] == -2.5
    low, high = struct.unpack(">ff", struct.pack(">HHHH", *master.read_input_registers(14, 4, slave=1).registers))
    assert (low, high) == device.range(3)


@pytest.mark.parametrize(
    "call, code",
    [
        (lambda m: m.read_coils(10, 7, slave=1), 2),
        (lambda m: m.read_holding_registers(3, 1, slave=1), 2),
        (lambda m: m.write_register(2, 0x3FA0, slave=1), 3),
        (lambda m: m.write_register(10, 2, slave=1), 3),
        (lambda m: m.read_input_registers(0, 45, slave=1), 3),
    ],
)
def test_exceptions(faces, call, code):
    _, master = faces
    reply = call(master)
    assert reply.isError()
    assert reply.exception_code == code


def test_a_monitor_face_is_refused_with_01():
    with Emulator(args=["--inputs", "static", "--modbus", "127.0.0.1:0"]) as emu:
        master = pymodbus_client.ModbusTcpClient("127.0.0.1", port=emu.modbus_port, timeout=5)
        assert master.connect()
        reply = master.write_coil(0, True, slave=9)
        assert reply.isError() and reply.exception_code == 1
        assert master.read_coils(0, 16, slave=9).bits[:16] == [False] * 16
        master.close()


def _recipe_commands():
    """The mbpoll command lines of docs/modbus.md, as written there."""
    text = (SOURCE / "docs" / "modbus.md").read_text()
    block = text.split("### mbpoll", 1)[1].split("```sh", 1)[1].split("```", 1)[0]
    return [line for line in block.splitlines() if line.startswith("mbpoll ")]


@pytest.mark.skipif(shutil.which("mbpoll") is None, reason="mbpoll is not installed")
def test_the_mbpoll_recipes_run_as_written():
    commands = _recipe_commands()
    assert len(commands) >= 5
    with Emulator(args=["--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role", "operator"]) as emu:
        for command in commands:
            # The recipe's device, moved to this test's loopback port.
            line = command.replace("192.168.1.50", "127.0.0.1").replace("-p 1502", f"-p {emu.modbus_port}")
            run = subprocess.run(shlex.split(line), capture_output=True, text=True, timeout=20)
            assert run.returncode == 0, f"{line}: {run.stdout}{run.stderr}"
        master = pymodbus_client.ModbusTcpClient("127.0.0.1", port=emu.modbus_port, timeout=5)
        assert master.connect()
        assert master.read_holding_registers(0, 4, slave=1).registers == [0xFF00, 0x0004, 0x3FA0, 0x0000]
        assert master.read_holding_registers(10, 1, slave=1).registers == [1]
        master.close()


def _home_assistant_hub():
    """The `modbus:` hub of docs/modbus.md's Home Assistant recipe, as written there."""
    yaml = pytest.importorskip("yaml")
    text = (SOURCE / "docs" / "modbus.md").read_text()
    block = text.split("### Home Assistant", 1)[1].split("```yaml", 1)[1].split("```", 1)[0]
    (hub,) = yaml.safe_load(block)["modbus"]
    return hub


def _float_from(words, swap):
    """A float32 from two registers as Home Assistant reads it with `swap`."""
    assert swap == "none", f"the recipe's word order is high word first, not {swap}"
    return struct.unpack(">f", struct.pack(">HH", *words))[0]


def test_the_home_assistant_recipe_reads_and_writes_what_it_says():
    """Each entity of the recipe, read and written the way Home Assistant's modbus
    integration does it (one bit at its address, a coil write verified by a coil read,
    a float32 from two holding registers), against the lines and channels it names."""
    hub = _home_assistant_hub()
    assert (hub["type"], hub["port"]) == ("tcp", 1502)
    (door,) = hub["binary_sensors"]
    (relay,) = hub["switches"]
    (setpoint,) = hub["sensors"]
    with Emulator(args=["--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role", "operator"]) as emu:
        master = pymodbus_client.ModbusTcpClient("127.0.0.1", port=emu.modbus_port, timeout=5)
        assert master.connect()
        with olvane.connect(emu.host) as device:
            # The recipe's note: line 0 an output, once, through holding register 0.
            assert not master.write_register(0, 0xFFFE, slave=relay["slave"]).isError()

            assert door["input_type"] == "discrete_input"
            device.configure(data=1 << 8, directions=0)  # the recipe names line 8
            bit = master.read_discrete_inputs(door["address"], 1, slave=door["slave"]).bits[0]
            assert bit is True, "line 8 driven high reads on"
            device.configure(data=0, directions=0xFFFE)

            assert relay["write_type"] == relay["verify"]["input_type"] == "coil"
            assert not master.write_coil(relay["address"], True, slave=relay["slave"]).isError()
            assert master.read_coils(relay["verify"]["address"], 1, slave=relay["slave"]).bits[0] is True
            assert device.levels & 1 == 1, "the relay's line drives high"

            # The recipe's setpoint write: `modbus.write_register` with both words.
            assert not master.write_registers(setpoint["address"], [16288, 0], slave=setpoint["slave"]).isError()
            assert (setpoint["input_type"], setpoint["data_type"]) == ("holding", "float32")
            words = master.read_holding_registers(setpoint["address"], 2, slave=setpoint["slave"]).registers
            assert _float_from(words, setpoint["swap"]) == 1.25
        master.close()


def test_the_node_red_steps_read_and_write_what_they_say():
    """The node settings of docs/modbus.md's Node-RED recipe as the requests they send."""
    with Emulator(args=["--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role", "operator"]) as emu:
        master = pymodbus_client.ModbusTcpClient("127.0.0.1", port=emu.modbus_port, timeout=5)
        assert master.connect()
        with olvane.connect(emu.host) as device:
            device.configure(data=0, directions=0)
            # Step 3: FC 5 at address 0 with payload true drives line 0 high.
            assert not master.write_coil(0, True, slave=1).isError()
            # Step 2: FC 2, address 0, quantity 16: line 0 first.
            assert master.read_discrete_inputs(0, 16, slave=1).bits[:16] == [True] + [False] * 15
            # Step 4: FC 16 at address 2 with [0x3FA0, 0x0000] is 1.25 V on channel 0.
            assert not master.write_registers(2, [0x3FA0, 0x0000], slave=1).isError()
            # Step 5: FC 3, address 2, quantity 8, parsed as four floats (BE).
            words = master.read_holding_registers(2, 8, slave=1).registers
            assert struct.unpack(">4f", struct.pack(">8H", *words))[0] == 1.25
        master.close()
