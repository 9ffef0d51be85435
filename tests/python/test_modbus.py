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
        (lambda m: m.write_register(10, 0, slave=1), 3),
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
