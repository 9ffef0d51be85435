"""The device's Modbus/TCP face with pymodbus, beside the Python package on
our own port: a write on either face is seen on the other."""

import struct

import olvane
import pytest
from support import Emulator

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
