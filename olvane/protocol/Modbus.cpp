#include "protocol/Modbus.h"

#include <modbus/modbus.h>

#include <bit>
#include <cstring>

namespace olvane::protocol::modbus {

// Our names for libmodbus's numbers, so the two can never drift apart.
static_assert(static_cast<int>(Function::ReadCoils) == MODBUS_FC_READ_COILS);
static_assert(static_cast<int>(Function::ReadDiscreteInputs) == MODBUS_FC_READ_DISCRETE_INPUTS);
static_assert(static_cast<int>(Function::ReadHoldingRegisters) == MODBUS_FC_READ_HOLDING_REGISTERS);
static_assert(static_cast<int>(Function::ReadInputRegisters) == MODBUS_FC_READ_INPUT_REGISTERS);
static_assert(static_cast<int>(Function::WriteSingleCoil) == MODBUS_FC_WRITE_SINGLE_COIL);
static_assert(static_cast<int>(Function::WriteSingleRegister) == MODBUS_FC_WRITE_SINGLE_REGISTER);
static_assert(static_cast<int>(Function::WriteMultipleCoils) == MODBUS_FC_WRITE_MULTIPLE_COILS);
static_assert(static_cast<int>(Function::WriteMultipleRegisters) ==
              MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
static_assert(static_cast<int>(Exception::IllegalFunction) == MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
static_assert(static_cast<int>(Exception::IllegalDataAddress) ==
              MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
static_assert(static_cast<int>(Exception::IllegalDataValue) == MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
static_assert(static_cast<int>(Exception::ServerDeviceFailure) ==
              MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);

namespace {

constexpr uint16_t kCoilOn = 0xFF00;
constexpr uint8_t kConformityBasicAll = 0x81;

uint16_t u16At(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The header with its length left open; closeAdu fills it in.
size_t openAdu(const Mbap &request, std::vector<uint8_t> &out) {
    const size_t start = out.size();
    put16(out, request.transaction);
    put16(out, 0);
    put16(out, 0);
    out.push_back(request.unit);
    return start;
}

void closeAdu(size_t start, std::vector<uint8_t> &out) {
    const size_t length = out.size() - start - (kMbapSize - 1);
    out[start + 4] = static_cast<uint8_t>(length >> 8);
    out[start + 5] = static_cast<uint8_t>(length);
}

DecodedPdu refused(Exception e) {
    return {std::nullopt, e};
}

DecodedPdu readRequest(std::span<const uint8_t> pdu, Function function, uint16_t limit) {
    if (pdu.size() != 5)
        return refused(Exception::IllegalDataValue);
    const uint16_t count = u16At(pdu, 3);
    if (count == 0 || count > limit)
        return refused(Exception::IllegalDataValue);
    if (function == Function::ReadCoils || function == Function::ReadDiscreteInputs)
        return {ReadBits{function, u16At(pdu, 1), count}, {}};
    return {ReadRegisters{function, u16At(pdu, 1), count}, {}};
}

DecodedPdu writeSingle(std::span<const uint8_t> pdu, Function function) {
    if (pdu.size() != 5)
        return refused(Exception::IllegalDataValue);
    const uint16_t address = u16At(pdu, 1);
    const uint16_t value = u16At(pdu, 3);
    if (function == Function::WriteSingleRegister)
        return {WriteRegisters{function, address, {value}}, {}};
    if (value != kCoilOn && value != 0)
        return refused(Exception::IllegalDataValue);
    return {WriteCoils{function, address, {value == kCoilOn}}, {}};
}

DecodedPdu writeMultiple(std::span<const uint8_t> pdu, Function function) {
    if (pdu.size() < 6)
        return refused(Exception::IllegalDataValue);
    const uint16_t address = u16At(pdu, 1);
    const uint16_t count = u16At(pdu, 3);
    const size_t byteCount = pdu[5];
    const bool coils = function == Function::WriteMultipleCoils;
    const uint16_t limit = coils ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS;
    const size_t expected = coils ? (count + 7u) / 8u : 2u * count;
    if (count == 0 || count > limit || byteCount != expected || pdu.size() != 6 + byteCount)
        return refused(Exception::IllegalDataValue);
    const auto data = pdu.subspan(6);
    if (coils) {
        WriteCoils w{function, address, {}};
        for (size_t i = 0; i < count; ++i)
            w.values.push_back(((data[i / 8] >> (i % 8)) & 1) != 0);
        return {std::move(w), {}};
    }
    WriteRegisters w{function, address, {}};
    for (size_t i = 0; i < count; ++i)
        w.values.push_back(u16At(data, 2 * i));
    return {std::move(w), {}};
}

DecodedPdu deviceId(std::span<const uint8_t> pdu) {
    if (pdu.size() < 2 || pdu[1] != kMeiReadDeviceId)
        return refused(Exception::IllegalFunction);
    if (pdu.size() != 4 || pdu[2] < 1 || pdu[2] > 4)
        return refused(Exception::IllegalDataValue);
    return {ReadDeviceId{pdu[2], pdu[3]}, {}};
}

} // namespace

AduResult decodeAdu(std::span<const uint8_t> bytes, Mbap &header, std::span<const uint8_t> &pdu,
                    size_t &consumed) {
    // The protocol id and length are judged as soon as they arrive, so a
    // stream of garbage is closed at its first header.
    if (bytes.size() >= 4 && u16At(bytes, 2) != 0)
        return AduResult::Malformed;
    if (bytes.size() >= 6) {
        const uint16_t length = u16At(bytes, 4);
        if (length < kMinLength || length > kMaxLength)
            return AduResult::Malformed;
        if (bytes.size() >= kMbapSize - 1 + length) {
            header.transaction = u16At(bytes, 0);
            header.length = length;
            header.unit = bytes[6];
            pdu = bytes.subspan(kMbapSize, length - 1u);
            consumed = kMbapSize - 1 + length;
            return AduResult::Complete;
        }
    }
    return AduResult::NeedMore;
}

uint8_t functionOf(std::span<const uint8_t> pdu) {
    return pdu.empty() ? 0 : pdu[0];
}

bool isWrite(uint8_t function) {
    switch (static_cast<Function>(function)) {
    case Function::WriteSingleCoil:
    case Function::WriteSingleRegister:
    case Function::WriteMultipleCoils:
    case Function::WriteMultipleRegisters:
        return true;
    default:
        return false;
    }
}

DecodedPdu decodePdu(std::span<const uint8_t> pdu) {
    switch (static_cast<Function>(functionOf(pdu))) {
    case Function::ReadCoils:
    case Function::ReadDiscreteInputs:
        return readRequest(pdu, static_cast<Function>(pdu[0]), MODBUS_MAX_READ_BITS);
    case Function::ReadHoldingRegisters:
    case Function::ReadInputRegisters:
        return readRequest(pdu, static_cast<Function>(pdu[0]), MODBUS_MAX_READ_REGISTERS);
    case Function::WriteSingleCoil:
    case Function::WriteSingleRegister:
        return writeSingle(pdu, static_cast<Function>(pdu[0]));
    case Function::WriteMultipleCoils:
    case Function::WriteMultipleRegisters:
        return writeMultiple(pdu, static_cast<Function>(pdu[0]));
    case Function::EncapsulatedInterface:
        return deviceId(pdu);
    }
    return refused(Exception::IllegalFunction);
}

void encodeBits(const Mbap &request, Function function, uint32_t bits, uint16_t count,
                std::vector<uint8_t> &out) {
    const size_t start = openAdu(request, out);
    out.push_back(static_cast<uint8_t>(function));
    const size_t bytes = (count + 7u) / 8u;
    out.push_back(static_cast<uint8_t>(bytes));
    for (size_t i = 0; i < bytes; ++i) {
        // Bits past count go as 0, as the function asks.
        const uint32_t kept = count - 8 * i >= 8 ? 0xFFu : (1u << (count - 8 * i)) - 1u;
        out.push_back(i < 4 ? static_cast<uint8_t>((bits >> (8 * i)) & kept) : 0);
    }
    closeAdu(start, out);
}

void encodeRegisters(const Mbap &request, Function function, std::span<const uint16_t> values,
                     std::vector<uint8_t> &out) {
    const size_t start = openAdu(request, out);
    out.push_back(static_cast<uint8_t>(function));
    out.push_back(static_cast<uint8_t>(2 * values.size()));
    for (const uint16_t v : values)
        put16(out, v);
    closeAdu(start, out);
}

void encodeWriteEcho(const Mbap &request, Function function, uint16_t address, uint16_t value,
                     std::vector<uint8_t> &out) {
    const size_t start = openAdu(request, out);
    out.push_back(static_cast<uint8_t>(function));
    put16(out, address);
    put16(out, value);
    closeAdu(start, out);
}

void encodeDeviceId(const Mbap &request, uint8_t readCode,
                    const std::vector<std::pair<uint8_t, std::string>> &objects,
                    std::vector<uint8_t> &out) {
    const size_t start = openAdu(request, out);
    out.push_back(static_cast<uint8_t>(Function::EncapsulatedInterface));
    out.push_back(kMeiReadDeviceId);
    out.push_back(readCode);
    out.push_back(kConformityBasicAll);
    out.push_back(0); // no more follows
    out.push_back(0); // next object id
    out.push_back(static_cast<uint8_t>(objects.size()));
    for (const auto &[id, text] : objects) {
        out.push_back(id);
        const size_t size = std::min<size_t>(text.size(), 0xFF);
        out.push_back(static_cast<uint8_t>(size));
        out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
    }
    closeAdu(start, out);
}

void encodeException(const Mbap &request, uint8_t function, Exception exception,
                     std::vector<uint8_t> &out) {
    const size_t start = openAdu(request, out);
    out.push_back(static_cast<uint8_t>(function | 0x80));
    out.push_back(static_cast<uint8_t>(exception));
    closeAdu(start, out);
}

std::pair<uint16_t, uint16_t> floatWords(float value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    return {static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits)};
}

float wordsFloat(uint16_t high, uint16_t low) {
    return std::bit_cast<float>(static_cast<uint32_t>(high) << 16 | low);
}

} // namespace olvane::protocol::modbus
