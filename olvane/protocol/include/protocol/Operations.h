// Every operation of the TCP protocol: its code, its name, its request and
// its reply, each with one encoding. The library encodes requests and decodes
// replies here; the device decodes each request once here and hands the typed
// request to its permission check, its device and its log.
//
// A new operation is a code in Op and a request struct added to Request,
// with its traits beside it: kOp, kName, kSince (the firmware it came with),
// kEffect (what it changes), kFieldNames (its fields as the log names them),
// writtenLines for an op that writes lines, Reply, and its fields. The lists
// every face and the device keep (what --legacy refuses, what a tripped
// watchdog refuses, which writes end pulses, the log's arguments) are read
// off these traits; the rest of its handling is where a std::visit over
// Request asks for it, and the permission check will not compile without a
// rule for an op that changes outputs.
#pragma once

#include "Shape.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace olvane::protocol {

enum class Op : uint8_t {
    Hello = 0x01,
    DeviceNames = 0x02,
    DioReadDirection = 0x10,
    DioReadAll = 0x11,
    DioWriteAll = 0x12,
    DioConfigure = 0x13,
    DioWriteMasked = 0x14,
    DioWaitChange = 0x15,
    DioPulse = 0x16,
    DioWriteOutputs = 0x17,
    DioConfigureMasked = 0x18,
    DioReadLatch = 0x19,
    DacGetRange = 0x20,
    DacOutputV = 0x21,
    DacEnable = 0x22,
    DacGetOutputV = 0x23,
    DacDisable = 0x24,
    Ping = 0x30,
    WatchdogStatus = 0x40,
    WatchdogClear = 0x41,
    StateSubscribe = 0x60,
    StateAck = 0x61,
    // Sent by the device alone, never asked for (request id kPushedId).
    StateChange = 0x62,
};

// The firmware versions (major << 16 | minor << 8 | patch) ops came with: a
// device started with --legacy is firmware 1.0.0 and refuses every op after it.
constexpr uint32_t kFirmware1_0 = 1 << 16;
constexpr uint32_t kFirmware1_1 = 1 << 16 | 1 << 8;
constexpr uint32_t kFirmware1_3 = 1 << 16 | 3 << 8;

// What a request changes when it succeeds.
enum class Effect : uint8_t {
    None,     // nothing: a read, a wait, an echo
    Lines,    // latches or directions, of the lines writtenLines names
    Pulse,    // the masked lines, each back after the pulse's length
    Channels, // a DAC channel's set volts
    Enable,   // the DAC outputs' enable, on or off
    Watchdog, // the watchdog's tripped state; no line or channel
};

// The longest wait a DIO_WAIT_CHANGE request gets; a longer time-out is cut to
// it, so a wait always ends and the client sends again.
constexpr uint32_t kMaxWaitMs = 10000;

constexpr size_t kSerialSize = 16;
constexpr size_t kModelSize = 16;
constexpr size_t kIdentitySize = kSerialSize + kModelSize + 4 + 2 + 2;
// A name travels NUL-padded in kNameSize bytes: at most kMaxNameBytes of text.
constexpr size_t kNameSize = 32;
constexpr size_t kNameReplySize = 4 + kNameSize;

// ---- Replies (the payload of a reply with status 0) ----

// The HELLO reply.
struct Identity {
    std::string serial;
    std::string model;
    uint32_t firmware = 0; // major << 16 | minor << 8 | patch
    uint16_t sessionLimit = 0;
    uint16_t sessionsInUse = 0;
};

// A reply without payload.
struct EmptyReply {
    static auto fields(auto &) { return std::tie(); }
};

// One line word: levels or directions.
struct WordReply {
    uint32_t word = 0;
    static auto fields(auto &self) { return std::tie(self.word); }
};

// A DAC channel's range in volts.
struct RangeReply {
    double low = 0;
    double high = 0;
    static auto fields(auto &self) { return std::tie(self.low, self.high); }
};

// Whether the DAC outputs are enabled (0 or 1), and the volts each channel
// is set to, in channel order, whichever channel the request named.
struct DacOutputsReply {
    uint32_t enabled = 0;
    std::array<double, kChannelCount> volts{};
    static auto fields(auto &self) {
        return std::tie(self.enabled, self.volts[0], self.volts[1], self.volts[2], self.volts[3]);
    }
};

// The host watchdog's state; booleans travel as 0 or 1.
struct WatchdogReply {
    uint32_t timeoutMs = 0; // 0: no watchdog
    uint32_t armed = 0;
    uint32_t tripped = 0;
    uint32_t trips = 0;
    uint32_t sinceFeedMs = 0;
    static auto fields(auto &self) {
        return std::tie(self.timeoutMs, self.armed, self.tripped, self.trips, self.sinceFeedMs);
    }
};

// What STATE_SUBSCRIBE answers and every STATE_CHANGE frame carries: the
// session's sequence number, the device's monotonic time, what changed and
// the state after it, cut to the key's lines and channels (the others read
// 0 and never change).
struct StateReply {
    uint32_t sequence = 0;
    uint64_t timeUs = 0;
    uint32_t lost = 0;    // changes folded away before this frame
    uint16_t changed = 0; // kChanged* bits
    uint16_t levels = 0;
    uint16_t latch = 0;
    uint16_t direction = 0; // 1: input
    std::array<double, kChannelCount> volts{};
    uint16_t flags = 0; // kState* bits, and the channels shown
    uint16_t lines = 0; // the lines shown
    uint32_t trips = 0;
    static auto fields(auto &self) {
        return std::tie(self.sequence, self.timeUs, self.lost, self.changed, self.levels,
                        self.latch, self.direction, self.volts[0], self.volts[1], self.volts[2],
                        self.volts[3], self.flags, self.lines, self.trips);
    }
};

// StateReply::changed, one bit each.
constexpr uint16_t kChangedLevels = 1u << 0;
constexpr uint16_t kChangedLatch = 1u << 1;
constexpr uint16_t kChangedDirection = 1u << 2;
constexpr uint16_t kChangedVolts0 = 1u << 3; // channel n: kChangedVolts0 << n
constexpr uint16_t kChangedEnable = 1u << 7;
constexpr uint16_t kChangedWatchdog = 1u << 8;
constexpr uint16_t kChangedAll = 0x01FF;

// StateReply::flags.
constexpr uint16_t kStateEnabled = 1u << 0;
constexpr uint16_t kStateArmed = 1u << 1;
constexpr uint16_t kStateTripped = 1u << 2;
constexpr uint16_t kStateSnapshot = 1u << 3;  // the whole state: the first, or after lost ones
constexpr uint16_t kStateHeartbeat = 1u << 4; // nothing changed: a frame to ack
constexpr unsigned kStateChannelsShift = 8;   // bits 8-11: the channels shown

// The request id of a frame the device sends by itself: no request of a
// client has it, as a client counts its ids from 1.
constexpr uint32_t kPushedId = 0;

// One name of DEVICE_NAMES: `named` has bit i set for every index that has
// a name (lines 0-15, then channels as 16-19), so a client asks only for those.
struct NameReply {
    uint32_t named = 0;
    std::string name; // empty: the index has none
};

// PING's reply: its request's bytes.
struct EchoReply {
    std::vector<uint8_t> bytes;
};

// ---- Requests ----

struct HelloRequest {
    static constexpr Op kOp = Op::Hello;
    static constexpr std::string_view kName = "hello";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = Identity;
    static auto fields(auto &) { return std::tie(); }
};

struct ReadDirectionRequest {
    static constexpr Op kOp = Op::DioReadDirection;
    static constexpr std::string_view kName = "dio_read_direction";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = WordReply;
    static auto fields(auto &) { return std::tie(); }
};

struct ReadAllRequest {
    static constexpr Op kOp = Op::DioReadAll;
    static constexpr std::string_view kName = "dio_read_all";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = WordReply;
    static auto fields(auto &) { return std::tie(); }
};

// The latch word: what each output line drives, and what each input line
// will drive once it is made an output.
struct ReadLatchRequest {
    static constexpr Op kOp = Op::DioReadLatch;
    static constexpr std::string_view kName = "dio_read_latch";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = WordReply;
    static auto fields(auto &) { return std::tie(); }
};

struct WriteAllRequest {
    static constexpr Op kOp = Op::DioWriteAll;
    static constexpr std::string_view kName = "dio_write_all";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::Lines;
    static constexpr std::array<std::string_view, 1> kFieldNames{"data"};
    static uint32_t writtenLines(const WriteAllRequest &) { return kLineMask; }
    using Reply = EmptyReply;
    uint32_t data = 0;
    static auto fields(auto &self) { return std::tie(self.data); }
};

struct ConfigureRequest {
    static constexpr Op kOp = Op::DioConfigure;
    static constexpr std::string_view kName = "dio_configure";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::Lines;
    static constexpr std::array<std::string_view, 2> kFieldNames{"data", "direction"};
    static uint32_t writtenLines(const ConfigureRequest &) { return kLineMask; }
    using Reply = EmptyReply;
    uint32_t data = 0;
    uint32_t direction = 0;
    static auto fields(auto &self) { return std::tie(self.data, self.direction); }
};

struct WriteMaskedRequest {
    static constexpr Op kOp = Op::DioWriteMasked;
    static constexpr std::string_view kName = "dio_write_masked";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::Lines;
    static constexpr std::array<std::string_view, 2> kFieldNames{"mask", "data"};
    static uint32_t writtenLines(const WriteMaskedRequest &r) { return r.mask; }
    using Reply = EmptyReply;
    uint32_t mask = 0;
    uint32_t data = 0;
    static auto fields(auto &self) { return std::tie(self.mask, self.data); }
};

// Answered once the levels differ from `levels`, or after timeoutMs.
struct WaitChangeRequest {
    static constexpr Op kOp = Op::DioWaitChange;
    static constexpr std::string_view kName = "dio_wait_change";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 2> kFieldNames{"levels", "timeout_ms"};
    using Reply = WordReply;
    uint32_t levels = 0;
    uint32_t timeoutMs = 0;
    static auto fields(auto &self) { return std::tie(self.levels, self.timeoutMs); }
};

// WriteMaskedRequest that the device refuses whole (87) when any masked line
// is an input, so a client's idea of the directions never outlives the device's.
struct WriteOutputsRequest {
    static constexpr Op kOp = Op::DioWriteOutputs;
    static constexpr std::string_view kName = "dio_write_outputs";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::Lines;
    static constexpr std::array<std::string_view, 2> kFieldNames{"mask", "data"};
    static uint32_t writtenLines(const WriteOutputsRequest &r) { return r.mask; }
    using Reply = EmptyReply;
    uint32_t mask = 0;
    uint32_t data = 0;
    static auto fields(auto &self) { return std::tie(self.mask, self.data); }
};

// ConfigureRequest for the masked lines alone, all or nothing: the other
// lines keep their latch and direction. A mask naming no line is refused (87).
struct ConfigureMaskedRequest {
    static constexpr Op kOp = Op::DioConfigureMasked;
    static constexpr std::string_view kName = "dio_configure_masked";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::Lines;
    static constexpr std::array<std::string_view, 3> kFieldNames{"mask", "data", "direction"};
    static uint32_t writtenLines(const ConfigureMaskedRequest &r) { return r.mask; }
    using Reply = EmptyReply;
    uint32_t mask = 0;
    uint32_t data = 0;
    uint32_t direction = 0;
    static auto fields(auto &self) { return std::tie(self.mask, self.data, self.direction); }
};

struct DacGetRangeRequest {
    static constexpr Op kOp = Op::DacGetRange;
    static constexpr std::string_view kName = "dac_get_range";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 1> kFieldNames{"channel"};
    using Reply = RangeReply;
    int32_t channel = 0;
    static auto fields(auto &self) { return std::tie(self.channel); }
};

// channel: 0..kChannelCount-1, or kAllChannels.
struct DacOutputRequest {
    static constexpr Op kOp = Op::DacOutputV;
    static constexpr std::string_view kName = "dac_output_v";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::Channels;
    static constexpr std::array<std::string_view, 2> kFieldNames{"channel", "volts"};
    using Reply = EmptyReply;
    int32_t channel = 0;
    double volts = 0;
    static auto fields(auto &self) { return std::tie(self.channel, self.volts); }
};

// channel: 0..kChannelCount-1, or kAllChannels; the reply holds every
// channel either way.
struct DacGetOutputRequest {
    static constexpr Op kOp = Op::DacGetOutputV;
    static constexpr std::string_view kName = "dac_get_output_v";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 1> kFieldNames{"channel"};
    using Reply = DacOutputsReply;
    int32_t channel = 0;
    static auto fields(auto &self) { return std::tie(self.channel); }
};

struct DacEnableRequest {
    static constexpr Op kOp = Op::DacEnable;
    static constexpr std::string_view kName = "dac_enable";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::Enable;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = EmptyReply;
    static auto fields(auto &) { return std::tie(); }
};

// The outputs powered down (0 V) until the next DAC_ENABLE; the set volts
// are kept for it.
struct DacDisableRequest {
    static constexpr Op kOp = Op::DacDisable;
    static constexpr std::string_view kName = "dac_disable";
    static constexpr uint32_t kSince = kFirmware1_3;
    static constexpr Effect kEffect = Effect::Enable;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = EmptyReply;
    static auto fields(auto &) { return std::tie(); }
};

// The name of a line (index 0-15) or a channel (16 + channel), as the
// device's --name and --dac-name gave it; another index is refused (87).
struct DeviceNamesRequest {
    static constexpr Op kOp = Op::DeviceNames;
    static constexpr std::string_view kName = "device_names";
    static constexpr uint32_t kSince = kFirmware1_3;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 1> kFieldNames{"index"};
    using Reply = NameReply;
    uint32_t index = 0;
    static auto fields(auto &self) { return std::tie(self.index); }
};

// The masked lines (outputs all) set to `levels` now, each back to its level
// before after lengthMs (kMinPulseMs..kMaxPulseMs), timed by the device.
struct PulseRequest {
    static constexpr Op kOp = Op::DioPulse;
    static constexpr std::string_view kName = "dio_pulse";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::Pulse;
    static constexpr std::array<std::string_view, 3> kFieldNames{"mask", "levels", "length_ms"};
    using Reply = EmptyReply;
    uint32_t mask = 0;
    uint32_t levels = 0;
    uint32_t lengthMs = 0;
    static auto fields(auto &self) { return std::tie(self.mask, self.levels, self.lengthMs); }
};
constexpr uint32_t kMinPulseMs = 1;
constexpr uint32_t kMaxPulseMs = 60000;

struct WatchdogStatusRequest {
    static constexpr Op kOp = Op::WatchdogStatus;
    static constexpr std::string_view kName = "watchdog_status";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = WatchdogReply;
    static auto fields(auto &) { return std::tie(); }
};

// Lets a tripped watchdog's outputs change again: an operator's decision,
// so a monitor is refused it as it is an output change. It moves nothing.
struct WatchdogClearRequest {
    static constexpr Op kOp = Op::WatchdogClear;
    static constexpr std::string_view kName = "watchdog_clear";
    static constexpr uint32_t kSince = kFirmware1_1;
    static constexpr Effect kEffect = Effect::Watchdog;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = EmptyReply;
    static auto fields(auto &) { return std::tie(); }
};

// Every change from now on, as STATE_CHANGE frames; the reply is the
// first snapshot. A monitor may subscribe: it reads, it changes nothing.
struct StateSubscribeRequest {
    static constexpr Op kOp = Op::StateSubscribe;
    static constexpr std::string_view kName = "state_subscribe";
    static constexpr uint32_t kSince = kFirmware1_3;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 0> kFieldNames{};
    using Reply = StateReply;
    static auto fields(auto &) { return std::tie(); }
};

// The last sequence the subscriber has read. The device answers nothing:
// it opens the window again (kStateWindow frames past the ack).
struct StateAckRequest {
    static constexpr Op kOp = Op::StateAck;
    static constexpr std::string_view kName = "state_ack";
    static constexpr uint32_t kSince = kFirmware1_3;
    static constexpr Effect kEffect = Effect::None;
    static constexpr std::array<std::string_view, 1> kFieldNames{"sequence"};
    using Reply = EmptyReply;
    uint32_t sequence = 0;
    static auto fields(auto &self) { return std::tie(self.sequence); }
};

// Frames a subscriber may have unacknowledged; past it the device folds
// changes into one frame that says how many it folded.
constexpr uint32_t kStateWindow = 8;

// 0..kMaxPayload bytes, echoed back.
struct PingRequest {
    static constexpr Op kOp = Op::Ping;
    static constexpr std::string_view kName = "ping";
    static constexpr uint32_t kSince = kFirmware1_0;
    static constexpr Effect kEffect = Effect::None;
    using Reply = EchoReply;
    std::vector<uint8_t> bytes;
};

// An operation code outside the table, kept so the device can answer it.
struct UnknownRequest {
    static constexpr Effect kEffect = Effect::None;
    uint8_t op = 0;
};

// True for an op that may change an output, a latch or a direction (or, as
// WATCHDOG_CLEAR, whether they may change): a monitor is refused it, and
// the permission check must have a rule for it.
template <typename T> constexpr bool kChangesOutputs = T::kEffect != Effect::None;

// Every request; UnknownRequest first, then the table of operations.
using Request =
    std::variant<UnknownRequest, HelloRequest, ReadDirectionRequest, ReadAllRequest,
                 WriteAllRequest, ConfigureRequest, WriteMaskedRequest, WaitChangeRequest,
                 WriteOutputsRequest, DacGetRangeRequest, DacOutputRequest, DacEnableRequest,
                 PingRequest, PulseRequest, WatchdogStatusRequest, WatchdogClearRequest,
                 ConfigureMaskedRequest, DacGetOutputRequest, ReadLatchRequest, DacDisableRequest,
                 DeviceNamesRequest, StateSubscribeRequest, StateAckRequest>;

// Lower-case name of a known operation ("hello", "dio_read_all", ...); empty
// for an unknown one.
std::string_view opName(uint8_t op);
// The operation with that name, if any.
bool opFromName(std::string_view name, uint8_t &op);
// True for the operations in the table above.
bool isKnownOp(uint8_t op);
// Exact request payload size for a known op; Ping accepts 0..kMaxPayload and
// reports -1 here.
int requestPayloadSize(Op op);
// Exact reply payload size (status 0) for a known op; Ping: -1 (echo).
int replyPayloadSize(Op op);

// The operation code a request travels under.
uint8_t opOf(const Request &request);
// True when the request may change an output, a latch or a direction.
bool changesOutputs(const Request &request);
// What the request changes when it succeeds.
Effect effectOf(const Request &request);
// The firmware the request's op came with; an unknown op: none ever (max).
uint32_t sinceFirmware(const Request &request);
// The lines a successful Effect::Lines request set (its mask, or every line
// for a whole word); 0 for any other.
uint32_t writtenLines(const Request &request);
// True when a tripped watchdog refuses the request (21): every op that
// changes outputs, but the clear that ends the trip.
bool refusedWhenTripped(const Request &request);

// The request's payload.
std::vector<uint8_t> encodeRequest(const Request &request);
// The request a frame carries, checked once: nothing when the payload's size
// is wrong for a known operation; an unknown operation as UnknownRequest.
std::optional<Request> decodeRequest(uint8_t op, std::span<const uint8_t> payload);

// A reply's payload, one encoder per reply type.
std::vector<uint8_t> encodeReply(const EmptyReply &reply);
std::vector<uint8_t> encodeReply(const WordReply &reply);
std::vector<uint8_t> encodeReply(const RangeReply &reply);
std::vector<uint8_t> encodeReply(const EchoReply &reply);
std::vector<uint8_t> encodeReply(const Identity &reply);
std::vector<uint8_t> encodeReply(const WatchdogReply &reply);
std::vector<uint8_t> encodeReply(const DacOutputsReply &reply);
std::vector<uint8_t> encodeReply(const StateReply &reply);
std::vector<uint8_t> encodeReply(const NameReply &reply);
// False, with `reply` untouched, unless the payload has exactly the reply's size.
bool decodeReply(std::span<const uint8_t> payload, EmptyReply &reply);
bool decodeReply(std::span<const uint8_t> payload, WordReply &reply);
bool decodeReply(std::span<const uint8_t> payload, RangeReply &reply);
bool decodeReply(std::span<const uint8_t> payload, EchoReply &reply);
bool decodeReply(std::span<const uint8_t> payload, Identity &reply);
bool decodeReply(std::span<const uint8_t> payload, WatchdogReply &reply);
bool decodeReply(std::span<const uint8_t> payload, DacOutputsReply &reply);
bool decodeReply(std::span<const uint8_t> payload, StateReply &reply);
bool decodeReply(std::span<const uint8_t> payload, NameReply &reply);

// The HELLO reply by its older names.
std::vector<uint8_t> encodeIdentity(const Identity &id);
// False unless the payload is exactly kIdentitySize bytes.
bool decodeIdentity(std::span<const uint8_t> payload, Identity &id);

} // namespace olvane::protocol
