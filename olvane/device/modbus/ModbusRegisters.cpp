#include "modbus/ModbusRegisters.h"

#include "protocol/Bytes.h"
#include "protocol/ErrorCodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace olvane::device {

namespace mb = protocol::modbus;

namespace {

// Holding registers: the voltages fill 2 to 9, two registers per channel, so the enable register
// at 10 leaves room for four floats. The register after it clears the watchdog.
constexpr uint16_t kDirectionRegister = 0;
constexpr uint16_t kLatchRegister = 1;
constexpr uint16_t kFirstVoltsRegister = 2;
constexpr uint16_t kEnableRegister = 10;

// Input registers: serial and model take eight registers each from 20 (20 to 27, 28 to 35), which
// puts the two firmware words at 36 and 37.
constexpr uint16_t kLevelsInput = 0;
constexpr uint16_t kDirectionInput = 1;
constexpr uint16_t kFirstRangeInput = 2;
constexpr uint16_t kSerialInput = 20;
constexpr uint16_t kTextRegisters = 8;
constexpr uint16_t kFirmwareInput = 36;
// Bit 0 armed, bit 1 tripped; then the trip count, then the timeout (u32).
constexpr uint16_t kWatchdogInput = 40;

// Where a channel's range starts among the input registers.
constexpr uint16_t rangeInput(int channel) {
    // Four registers per channel, the low end and then the high end as floats: channel 1 has its
    // low end at 6 and 7, its high end at 8 and 9.
    return static_cast<uint16_t>(kFirstRangeInput + 4 * channel);
}

// True when [first, last] and [from, to] share a register.
bool overlaps(uint16_t first, uint16_t last, uint16_t from, uint16_t to) {
    return first <= to && last >= from;
}

// True when [first, last] starts on the second word of a float or ends on
// its first; floats are pairs starting at `from` up to `to` (exclusive).
bool cutsFloat(uint16_t first, uint16_t last, uint16_t from, uint16_t to) {
    // With floats from 2 up to 10, a read of 3 to 5 starts on a second word (3 - 2 is odd) and one
    // of 2 to 4 ends on a first word (4 - 2 is even); 2 to 5 passes.
    const auto inside = [&](uint16_t a) { return a >= from && a < to; };
    return (inside(first) && (first - from) % 2 == 1) || (inside(last) && (last - from) % 2 == 0);
}

// 02 for a range past the table, 03 for a quantity larger than the table.
std::optional<mb::Exception> outsideTable(uint16_t address, size_t count, uint16_t size) {
    // The quantity is judged first, whatever the address. For a table of 12, a count of 13 gives
    // 03, while 3 registers from address 10 end at 13 and give 02. The sum is a size_t, so it
    // cannot wrap at 16 bits.
    if (count > size)
        return mb::Exception::IllegalDataValue;
    if (address + count > size)
        return mb::Exception::IllegalDataAddress;
    return std::nullopt;
}

// Always adds eight registers, so whatever follows keeps its address: short text is padded with
// zero bytes, text past 16 bytes is cut. "AB1" starts 0x4142, 0x3100.
void putText(std::vector<uint16_t> &words, const std::string &text) {
    for (size_t i = 0; i < 2 * kTextRegisters; i += 2) {
        const auto hi = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
        const auto lo = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
        words.push_back(static_cast<uint16_t>(hi << 8 | lo));
    }
}

void putU32(std::vector<uint16_t> &words, uint32_t v) {
    words.push_back(static_cast<uint16_t>(v >> 16));
    words.push_back(static_cast<uint16_t>(v));
}

// Volts past float32's finite range read as its largest value of that sign,
// never as an infinity (and a cast of them would be undefined).
void putFloat(std::vector<uint16_t> &words, double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    const double finite = std::isnan(v) ? v : std::clamp(v, -kMax, kMax);
    const auto [high, low] = mb::floatWords(static_cast<float>(finite));
    words.push_back(high);
    words.push_back(low);
}

// 0x00010203 becomes 1.2.3; the first number has 16 bits, the others 8 each.
std::string firmwareText(uint32_t firmware) {
    return std::to_string(firmware >> 16) + "." + std::to_string((firmware >> 8) & 0xFF) + "." +
           std::to_string(firmware & 0xFF);
}

// A holding-register write taken apart: what each register asked for.
struct HoldingWrite {
    std::optional<uint32_t> direction;
    std::optional<uint32_t> latch;
    std::vector<std::pair<int, double>> volts;
    std::optional<bool> enable;
    bool clearWatchdog = false;
};

// Reads the values written at `address` on; 03 for a float cut in half, a
// non-finite float, or a value the register cannot take.
std::optional<mb::Exception> parseHolding(uint16_t address, std::span<const uint16_t> values,
                                          HoldingWrite &w) {
    for (size_t i = 0; i < values.size(); ++i) {
        const auto reg = static_cast<uint16_t>(address + i);
        const uint16_t v = values[i];
        if (reg == kDirectionRegister) {
            w.direction = v;
        } else if (reg == kLatchRegister) {
            w.latch = v;
        } else if (reg < kEnableRegister) {
            if ((reg - kFirstVoltsRegister) % 2 == 1 || i + 1 >= values.size())
                return mb::Exception::IllegalDataValue; // one word of a float alone
            const float volts = mb::wordsFloat(v, values[i + 1]);
            if (!std::isfinite(volts))
                return mb::Exception::IllegalDataValue;
            w.volts.emplace_back((reg - kFirstVoltsRegister) / 2, volts);
            ++i;
        } else if (reg == kEnableRegister) {
            if (v > 1)
                return mb::Exception::IllegalDataValue; // 1 enables, 0 disables
            w.enable = v == 1;
        } else if (v != 1) {
            return mb::Exception::IllegalDataValue; // clear takes 1 only
        } else {
            w.clearWatchdog = true;
        }
    }
    return std::nullopt;
}

// The replies of a served batch, taken in the order its requests were asked.
class Replies {
public:
    explicit Replies(const BatchAnswer &batch) : batch_(batch) {}
    template <typename Reply> bool next(Reply &reply) {
        return at_ < batch_.answers.size() &&
               protocol::decodeReply(batch_.answers[at_++].payload, reply);
    }
    // A word reply into one register.
    bool word(uint16_t &to) {
        protocol::WordReply reply;
        if (!next(reply))
            return false;
        to = static_cast<uint16_t>(reply.word);
        return true;
    }

private:
    const BatchAnswer &batch_;
    size_t at_ = 0;
};

} // namespace

mb::Exception exceptionOf(const BatchAnswer &batch) {
    // The kernel's EACCES is the device failing, not the master refused.
    if (batch.status == code::AccessDenied && !batch.refused)
        return mb::Exception::ServerDeviceFailure;
    if (batch.status == code::AccessDenied || batch.status == code::InvalidFunction)
        return mb::Exception::IllegalFunction;
    if (batch.status == code::InvalidParameter)
        return mb::Exception::IllegalDataValue;
    return mb::Exception::ServerDeviceFailure;
}

std::optional<mb::Exception> ModbusRegisters::served(std::span<const protocol::Request> requests,
                                                     BatchAnswer &batch) {
    batch = door_.serve(requests);
    if (batch.status != code::Success || batch.answers.size() != requests.size())
        return exceptionOf(batch);
    return std::nullopt;
}

std::optional<mb::Exception> ModbusRegisters::served(const protocol::Request &request) {
    BatchAnswer batch;
    return served(std::span(&request, 1), batch);
}

std::optional<mb::Exception> ModbusRegisters::identity(protocol::Identity &id) {
    const protocol::Request hello = protocol::HelloRequest{};
    BatchAnswer batch;
    if (auto e = served(std::span(&hello, 1), batch))
        return e;
    if (!protocol::decodeReply(batch.answers[0].payload, id))
        return mb::Exception::ServerDeviceFailure;
    return std::nullopt;
}

void ModbusRegisters::answer(const mb::Mbap &header, std::span<const uint8_t> pdu,
                             std::vector<uint8_t> &out) {
    const uint8_t function = mb::functionOf(pdu);
    const mb::DecodedPdu decoded = mb::decodePdu(pdu);
    // A face that may not write refuses every write as the role it is,
    // whatever its values: 01, as the permission check answers a valid one.
    const auto refusedAsRole = [&](mb::Exception e) {
        return !writes_ && mb::isWrite(function) ? mb::Exception::IllegalFunction : e;
    };
    if (!decoded.pdu) {
        mb::encodeException(header, function, refusedAsRole(decoded.exception), out);
        return;
    }
    if (const auto *id = std::get_if<mb::ReadDeviceId>(&*decoded.pdu)) {
        deviceId(header, *id, out);
        return;
    }
    const Outcome outcome = std::visit(
        [&](const auto &request) -> Outcome {
            if constexpr (std::is_same_v<std::decay_t<decltype(request)>, mb::ReadDeviceId>)
                return {};
            else if constexpr (requires { request.count; })
                return read(request);
            else
                return write(request);
        },
        *decoded.pdu);
    if (outcome.exception) {
        mb::encodeException(header, function, refusedAsRole(*outcome.exception), out);
        return;
    }
    std::visit(
        [&](const auto &request) {
            using T = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<T, mb::ReadBits>)
                mb::encodeBits(header, request.function, outcome.bits, request.count, out);
            else if constexpr (std::is_same_v<T, mb::ReadRegisters>)
                mb::encodeRegisters(header, request.function, outcome.registers, out);
            else if constexpr (std::is_same_v<T, mb::WriteCoils> ||
                               std::is_same_v<T, mb::WriteRegisters>) {
                const bool single = request.function == mb::Function::WriteSingleCoil ||
                                    request.function == mb::Function::WriteSingleRegister;
                // A single write echoes its value as it came; a multiple one its quantity.
                const uint16_t value = !single ? static_cast<uint16_t>(request.values.size())
                                       : request.function == mb::Function::WriteSingleRegister
                                           ? static_cast<uint16_t>(request.values[0])
                                       : request.values[0] ? uint16_t{0xFF00}
                                                           : uint16_t{0};
                mb::encodeWriteEcho(header, request.function, request.address, value, out);
            }
        },
        *decoded.pdu);
}

ModbusRegisters::Outcome ModbusRegisters::read(const mb::ReadBits &request) {
    Outcome o;
    const uint16_t size = request.function == mb::Function::ReadCoils ? kCoils : kDiscreteInputs;
    if ((o.exception = outsideTable(request.address, request.count, size)))
        return o;
    const protocol::Request typed = request.function == mb::Function::ReadCoils
                                        ? protocol::Request{protocol::ReadLatchRequest{}}
                                        : protocol::Request{protocol::ReadAllRequest{}};
    BatchAnswer batch;
    protocol::WordReply word;
    if ((o.exception = served(std::span(&typed, 1), batch)))
        return o;
    if (!Replies(batch).next(word))
        o.exception = mb::Exception::ServerDeviceFailure;
    o.bits = word.word >> request.address;
    return o;
}

ModbusRegisters::Outcome ModbusRegisters::read(const mb::ReadRegisters &request) {
    Outcome o;
    const bool holding = request.function == mb::Function::ReadHoldingRegisters;
    if ((o.exception = outsideTable(request.address, request.count,
                                    holding ? kHoldingRegisters : kInputRegisters)))
        return o;
    const uint16_t first = request.address;
    const auto last = static_cast<uint16_t>(first + request.count - 1);
    const bool cut = holding ? cutsFloat(first, last, kFirstVoltsRegister, kEnableRegister)
                             : cutsFloat(first, last, kFirstRangeInput, rangeInput(kChannelCount));
    if (cut) {
        o.exception = mb::Exception::IllegalDataAddress;
        return o;
    }
    o.exception = holding ? holdingRegisters(first, last, o.registers)
                          : inputRegisters(first, last, o.registers);
    return o;
}

std::optional<mb::Exception> ModbusRegisters::holdingRegisters(uint16_t first, uint16_t last,
                                                               std::vector<uint16_t> &values) {
    const bool direction = overlaps(first, last, kDirectionRegister, kDirectionRegister);
    const bool latch = overlaps(first, last, kLatchRegister, kLatchRegister);
    const bool outputs = overlaps(first, last, kFirstVoltsRegister, kEnableRegister);
    std::vector<protocol::Request> asks;
    if (direction)
        asks.emplace_back(protocol::ReadDirectionRequest{});
    if (latch)
        asks.emplace_back(protocol::ReadLatchRequest{});
    if (outputs)
        asks.emplace_back(protocol::DacGetOutputRequest{protocol::kAllChannels});
    BatchAnswer batch;
    if (auto e = served(asks, batch))
        return e;
    Replies replies(batch);
    std::vector<uint16_t> all(kHoldingRegisters, 0); // the watchdog clear reads 0
    if (direction && !replies.word(all[kDirectionRegister]))
        return mb::Exception::ServerDeviceFailure;
    if (latch && !replies.word(all[kLatchRegister]))
        return mb::Exception::ServerDeviceFailure;
    if (outputs) {
        protocol::DacOutputsReply reply;
        if (!replies.next(reply))
            return mb::Exception::ServerDeviceFailure;
        // The map gives the value last asked for, which the typed read
        // reports clamped to the channel's range.
        std::vector<uint16_t> words;
        for (const double volts : door_.outputs().volts)
            putFloat(words, volts);
        std::copy(words.begin(), words.end(), all.begin() + kFirstVoltsRegister);
        all[kEnableRegister] = reply.enabled ? 1 : 0;
    }
    values.assign(all.begin() + first, all.begin() + last + 1);
    return std::nullopt;
}

std::optional<mb::Exception> ModbusRegisters::inputRegisters(uint16_t first, uint16_t last,
                                                             std::vector<uint16_t> &values) {
    // Only what the range covers is asked of the device, so a poll of the
    // levels costs one typed read; whatever it covers, one batch.
    const auto wants = [&](uint16_t from, uint16_t to) { return overlaps(first, last, from, to); };
    const bool levels = wants(kLevelsInput, kLevelsInput);
    const bool direction = wants(kDirectionInput, kDirectionInput);
    std::array<bool, kChannelCount> ranges{};
    const bool identity = wants(kSerialInput, kFirmwareInput + 1);
    const bool watchdog = wants(kWatchdogInput, kWatchdogInput + 3);
    std::vector<protocol::Request> asks;
    if (levels)
        asks.emplace_back(protocol::ReadAllRequest{});
    if (direction)
        asks.emplace_back(protocol::ReadDirectionRequest{});
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const uint16_t at = rangeInput(ch);
        if ((ranges[static_cast<size_t>(ch)] = wants(at, static_cast<uint16_t>(at + 3))))
            asks.emplace_back(protocol::DacGetRangeRequest{ch});
    }
    // HELLO is asked so the read is checked and logged, and answers the identity.
    if (identity)
        asks.emplace_back(protocol::HelloRequest{});
    if (watchdog)
        asks.emplace_back(protocol::WatchdogStatusRequest{});
    BatchAnswer batch;
    if (auto e = served(asks, batch))
        return e;
    Replies replies(batch);
    std::vector<uint16_t> all(kInputRegisters, 0);
    if (levels && !replies.word(all[kLevelsInput]))
        return mb::Exception::ServerDeviceFailure;
    if (direction && !replies.word(all[kDirectionInput]))
        return mb::Exception::ServerDeviceFailure;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (!ranges[static_cast<size_t>(ch)])
            continue;
        protocol::RangeReply range;
        if (!replies.next(range))
            return mb::Exception::ServerDeviceFailure;
        std::vector<uint16_t> words;
        putFloat(words, range.low);
        putFloat(words, range.high);
        std::copy(words.begin(), words.end(), all.begin() + rangeInput(ch));
    }
    if (identity) {
        protocol::Identity id;
        if (!replies.next(id))
            return mb::Exception::ServerDeviceFailure;
        std::vector<uint16_t> words;
        putText(words, id.serial);
        putText(words, id.model);
        putU32(words, id.firmware);
        std::copy(words.begin(), words.end(), all.begin() + kSerialInput);
    }
    if (watchdog) {
        protocol::WatchdogReply reply;
        if (!replies.next(reply))
            return mb::Exception::ServerDeviceFailure;
        all[kWatchdogInput] =
            static_cast<uint16_t>((reply.armed ? 1 : 0) | (reply.tripped ? 2 : 0));
        all[kWatchdogInput + 1] = static_cast<uint16_t>(std::min<uint32_t>(reply.trips, 0xFFFF));
        std::vector<uint16_t> words;
        putU32(words, reply.timeoutMs);
        std::copy(words.begin(), words.end(), all.begin() + kWatchdogInput + 2);
    }
    values.assign(all.begin() + first, all.begin() + last + 1);
    return std::nullopt;
}

ModbusRegisters::Outcome ModbusRegisters::write(const mb::WriteCoils &request) {
    Outcome o;
    if ((o.exception = outsideTable(request.address, request.values.size(), kCoils)))
        return o;
    // The mask tells a coil written 0 from one not addressed. Values 1, 0, 1 from address 3 give
    // mask 0x38 and data 0x28, sent as one request.
    protocol::WriteMaskedRequest masked;
    for (size_t i = 0; i < request.values.size(); ++i) {
        const uint32_t bit = 1u << (request.address + i);
        masked.mask |= bit;
        masked.data |= request.values[i] ? bit : 0;
    }
    o.exception = served(masked);
    return o;
}

ModbusRegisters::Outcome ModbusRegisters::write(const mb::WriteRegisters &request) {
    Outcome o;
    if ((o.exception = outsideTable(request.address, request.values.size(), kHoldingRegisters)))
        return o;
    HoldingWrite w;
    if ((o.exception = parseHolding(request.address, request.values, w)))
        return o;
    std::vector<protocol::Request> batch;
    if (w.direction || w.latch) {
        // Only the bits whose value changes are asked for, as a coil write
        // asks for its own: a line written with its level keeps its pulse.
        const SavedState now = door_.outputs();
        const uint32_t direction = w.direction.value_or(now.direction) & kLineMask;
        const uint32_t latch = w.latch.value_or(now.latch) & kLineMask;
        const uint32_t changed = (direction ^ now.direction) | (latch ^ now.latch);
        if (w.direction && changed != 0)
            batch.emplace_back(protocol::ConfigureMaskedRequest{changed, latch, direction});
        else
            batch.emplace_back(protocol::WriteMaskedRequest{changed, latch});
    }
    for (const auto &[channel, volts] : w.volts)
        batch.emplace_back(protocol::DacOutputRequest{channel, volts});
    if (w.enable == true)
        batch.emplace_back(protocol::DacEnableRequest{});
    else if (w.enable == false)
        batch.emplace_back(protocol::DacDisableRequest{});
    if (w.clearWatchdog)
        batch.emplace_back(protocol::WatchdogClearRequest{});
    BatchAnswer answer;
    o.exception = served(batch, answer);
    return o;
}

void ModbusRegisters::deviceId(const mb::Mbap &header, const mb::ReadDeviceId &request,
                               std::vector<uint8_t> &out) {
    protocol::Identity id;
    if (const auto e = identity(id)) {
        mb::encodeException(header, static_cast<uint8_t>(mb::Function::EncapsulatedInterface), *e,
                            out);
        return;
    }
    const std::vector<std::pair<uint8_t, std::string>> basic = {
        {0, "Olvane"}, {1, id.model}, {2, firmwareText(id.firmware)}};
    constexpr uint8_t kIndividual = 4;
    if (request.readCode == kIndividual) {
        if (request.objectId >= basic.size()) {
            mb::encodeException(header, static_cast<uint8_t>(mb::Function::EncapsulatedInterface),
                                mb::Exception::IllegalDataAddress, out);
            return;
        }
        mb::encodeDeviceId(header, request.readCode, {basic[request.objectId]}, out);
        return;
    }
    // Every stream holds the basic objects only; an object id past them starts over.
    const size_t from = request.objectId < basic.size() ? request.objectId : 0;
    mb::encodeDeviceId(header, request.readCode, {basic.begin() + from, basic.end()}, out);
}

} // namespace olvane::device
