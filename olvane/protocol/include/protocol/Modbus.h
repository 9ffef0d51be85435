// Modbus/TCP framing and the PDUs the device's Modbus face serves: bytes in,
// typed requests out, and the responses and exceptions back to bytes. No
// sockets, and nothing here knows what a register means: the device's
// register map does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace olvane::protocol::modbus {

// The MBAP header: transaction, protocol id (always 0), length of what
// follows it (unit id and PDU), unit id.
constexpr size_t kMbapSize = 7;
// The largest length field a frame may carry; a larger one is malformed.
constexpr uint16_t kMaxLength = 260;
// The smallest: a unit id and a function code.
constexpr uint16_t kMinLength = 2;
constexpr size_t kMaxAduSize = kMbapSize - 1 + kMaxLength;

struct Mbap {
    uint16_t transaction = 0;
    uint16_t length = 0;
    uint8_t unit = 0;
};

enum class AduResult { Complete, NeedMore, Malformed };

// Takes one ADU from the start of `bytes`: its header, its PDU (function code
// first) and the bytes it used. A protocol id other than 0 or a length out of
// kMinLength..kMaxLength is Malformed, whatever follows.
AduResult decodeAdu(std::span<const uint8_t> bytes, Mbap &header, std::span<const uint8_t> &pdu,
                    size_t &consumed);

enum class Function : uint8_t {
    ReadCoils = 0x01,
    ReadDiscreteInputs = 0x02,
    ReadHoldingRegisters = 0x03,
    ReadInputRegisters = 0x04,
    WriteSingleCoil = 0x05,
    WriteSingleRegister = 0x06,
    WriteMultipleCoils = 0x0F,
    WriteMultipleRegisters = 0x10,
    EncapsulatedInterface = 0x2B,
};

enum class Exception : uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    ServerDeviceFailure = 0x04,
};

// The MEI type of Read Device Identification under function 0x2B.
constexpr uint8_t kMeiReadDeviceId = 0x0E;

// FC 1 and 2.
struct ReadBits {
    Function function = Function::ReadCoils;
    uint16_t address = 0;
    uint16_t count = 0;
};

// FC 3 and 4.
struct ReadRegisters {
    Function function = Function::ReadHoldingRegisters;
    uint16_t address = 0;
    uint16_t count = 0;
};

// FC 5 (the value 0xFF00 or 0x0000) and FC 15, one bit a coil.
struct WriteCoils {
    Function function = Function::WriteMultipleCoils;
    uint16_t address = 0;
    std::vector<bool> values;
};

// FC 6 and FC 16.
struct WriteRegisters {
    Function function = Function::WriteMultipleRegisters;
    uint16_t address = 0;
    std::vector<uint16_t> values;
};

// FC 43 / MEI 14: readCode 1..3 a category (1 basic), 4 one object.
struct ReadDeviceId {
    uint8_t readCode = 1;
    uint8_t objectId = 0;
};

using Pdu = std::variant<ReadBits, ReadRegisters, WriteCoils, WriteRegisters, ReadDeviceId>;

// A PDU decoded, or the exception its function answers: 01 for a function
// (or MEI type) not served, 03 for a quantity of 0 or past the function's
// limit, a byte count that does not match, a size that does not match or a
// coil value other than 0xFF00 and 0x0000.
struct DecodedPdu {
    std::optional<Pdu> pdu;
    Exception exception = Exception::IllegalFunction;
};
DecodedPdu decodePdu(std::span<const uint8_t> pdu);

// The function code a PDU starts with (0 for an empty one).
uint8_t functionOf(std::span<const uint8_t> pdu);
// True for the function codes that write: 5, 6, 15 and 16.
bool isWrite(uint8_t function);

// Whole ADUs, appended to `out`, with the request's transaction and unit id.
void encodeBits(const Mbap &request, Function function, uint32_t bits, uint16_t count,
                std::vector<uint8_t> &out);
void encodeRegisters(const Mbap &request, Function function, std::span<const uint16_t> values,
                     std::vector<uint8_t> &out);
// The echo FC 5, 6, 15 and 16 answer with: address and value (5, 6) or
// address and quantity (15, 16).
void encodeWriteEcho(const Mbap &request, Function function, uint16_t address, uint16_t value,
                     std::vector<uint8_t> &out);
// Read Device Identification with every object asked for, conformity 0x81
// (basic, stream and individual access).
void encodeDeviceId(const Mbap &request, uint8_t readCode,
                    const std::vector<std::pair<uint8_t, std::string>> &objects,
                    std::vector<uint8_t> &out);
void encodeException(const Mbap &request, uint8_t function, Exception exception,
                     std::vector<uint8_t> &out);

// An IEEE-754 float32 as two registers, high word first, and back.
std::pair<uint16_t, uint16_t> floatWords(float value);
float wordsFloat(uint16_t high, uint16_t low);

} // namespace olvane::protocol::modbus
