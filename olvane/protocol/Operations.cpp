#include "protocol/Operations.h"

#include "protocol/Bytes.h"
#include "protocol/Frame.h"

#include <algorithm>
#include <array>

namespace olvane::protocol {

namespace {

// ---- Fixed-size fields: u32, i32 and f64, in the order a struct ties them ----

void putField(std::vector<uint8_t> &out, uint32_t v) {
    putU32(out, v);
}
void putField(std::vector<uint8_t> &out, uint16_t v) {
    putU16(out, v);
}
void putField(std::vector<uint8_t> &out, uint64_t v) {
    putU32(out, static_cast<uint32_t>(v >> 32));
    putU32(out, static_cast<uint32_t>(v));
}
void putField(std::vector<uint8_t> &out, int32_t v) {
    putI32(out, v);
}
void putField(std::vector<uint8_t> &out, double v) {
    putF64(out, v);
}
bool getField(Reader &in, uint32_t &v) {
    return in.u32(v);
}
bool getField(Reader &in, uint16_t &v) {
    return in.u16(v);
}
bool getField(Reader &in, uint64_t &v) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (!in.u32(high) || !in.u32(low))
        return false;
    v = static_cast<uint64_t>(high) << 32 | low;
    return true;
}
bool getField(Reader &in, int32_t &v) {
    return in.i32(v);
}
bool getField(Reader &in, double &v) {
    return in.f64(v);
}

template <typename T>
concept FixedFields = requires(T &t) {
    T::fields(t);
};

template <FixedFields T> constexpr int fieldsSize() {
    using Tied = decltype(T::fields(std::declval<T &>()));
    return []<size_t... I>(std::index_sequence<I...>) {
        return (0 + ... + static_cast<int>(sizeof(std::tuple_element_t<I, Tied>)));
    }
    (std::make_index_sequence<std::tuple_size_v<Tied>>{});
}

template <FixedFields T> std::vector<uint8_t> encodeFields(const T &value) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(fieldsSize<T>()));
    std::apply([&](const auto &...field) { (putField(out, field), ...); }, T::fields(value));
    return out;
}

template <FixedFields T> bool decodeFields(std::span<const uint8_t> payload, T &value) {
    if (payload.size() != static_cast<size_t>(fieldsSize<T>()))
        return false;
    Reader in(payload);
    T parsed;
    std::apply([&](auto &...field) { (getField(in, field), ...); }, T::fields(parsed));
    value = parsed;
    return true;
}

// ---- The operation table, read off the request types ----

template <typename T> constexpr int payloadSize() {
    if constexpr (std::is_same_v<T, PingRequest> || std::is_same_v<T, EchoReply>)
        return -1;
    else if constexpr (std::is_same_v<T, Identity>)
        return static_cast<int>(kIdentitySize);
    else if constexpr (std::is_same_v<T, NameReply>)
        return static_cast<int>(kNameReplySize);
    else
        return fieldsSize<T>();
}

struct OpInfo {
    Op op;
    std::string_view name;
    int requestSize; // -1: 0..kMaxPayload (echo)
    int replySize;   // -1: same as the request
};

template <typename T> constexpr OpInfo infoOf() {
    return {T::kOp, T::kName, payloadSize<T>(), payloadSize<typename T::Reply>()};
}

// Every alternative of Request after UnknownRequest.
constexpr auto kOps = []<size_t... I>(std::index_sequence<I...>) {
    return std::array{infoOf<std::variant_alternative_t<I + 1, Request>>()...};
}
(std::make_index_sequence<std::variant_size_v<Request> - 1>{});

// Every field of a request has its name for the log, in the order of fields().
template <typename T> constexpr bool namesEveryField() {
    if constexpr (std::is_same_v<T, PingRequest>)
        return true; // its bytes are logged by their count
    else
        return std::tuple_size_v<decltype(T::fields(std::declval<T &>()))> == T::kFieldNames.size();
}
static_assert(
    []<size_t... I>(std::index_sequence<I...>) {
        return (namesEveryField<std::variant_alternative_t<I + 1, Request>>() && ...);
    }(std::make_index_sequence<std::variant_size_v<Request> - 1>{}),
    "every field of a request needs its name in kFieldNames");

const OpInfo *findOp(uint8_t op) {
    for (const auto &info : kOps)
        if (static_cast<uint8_t>(info.op) == op)
            return &info;
    return nullptr;
}

template <typename T> std::optional<Request> decodeAs(std::span<const uint8_t> payload) {
    if constexpr (std::is_same_v<T, PingRequest>) {
        if (payload.size() > kMaxPayload)
            return std::nullopt;
        return PingRequest{{payload.begin(), payload.end()}};
    } else {
        T request;
        if (!decodeFields(payload, request))
            return std::nullopt;
        return request;
    }
}

// Tries each operation of the table in turn; true once one has the code.
template <size_t... I>
bool decodeKnown(uint8_t op, std::span<const uint8_t> payload, std::optional<Request> &out,
                 std::index_sequence<I...>) {
    auto tryOne = [&]<typename T>(std::type_identity<T>) {
        if (static_cast<uint8_t>(T::kOp) != op)
            return false;
        out = decodeAs<T>(payload);
        return true;
    };
    return (tryOne(std::type_identity<std::variant_alternative_t<I + 1, Request>>{}) || ...);
}

} // namespace

std::string_view opName(uint8_t op) {
    const OpInfo *info = findOp(op);
    return info ? info->name : std::string_view{};
}

bool opFromName(std::string_view name, uint8_t &op) {
    for (const auto &info : kOps) {
        if (info.name == name) {
            op = static_cast<uint8_t>(info.op);
            return true;
        }
    }
    return false;
}

bool isKnownOp(uint8_t op) {
    return findOp(op) != nullptr;
}

int requestPayloadSize(Op op) {
    const OpInfo *info = findOp(static_cast<uint8_t>(op));
    return info ? info->requestSize : -1;
}

int replyPayloadSize(Op op) {
    const OpInfo *info = findOp(static_cast<uint8_t>(op));
    return info ? info->replySize : -1;
}

uint8_t opOf(const Request &request) {
    return std::visit(
        []<typename T>(const T &r) -> uint8_t {
            if constexpr (std::is_same_v<T, UnknownRequest>)
                return r.op;
            else
                return static_cast<uint8_t>(T::kOp);
        },
        request);
}

bool changesOutputs(const Request &request) {
    return effectOf(request) != Effect::None;
}

Effect effectOf(const Request &request) {
    return std::visit([]<typename T>(const T &) { return T::kEffect; }, request);
}

uint32_t sinceFirmware(const Request &request) {
    return std::visit(
        []<typename T>(const T &) -> uint32_t {
            if constexpr (std::is_same_v<T, UnknownRequest>)
                return UINT32_MAX;
            else
                return T::kSince;
        },
        request);
}

uint32_t writtenLines(const Request &request) {
    return std::visit(
        []<typename T>(const T &r) -> uint32_t {
            if constexpr (T::kEffect == Effect::Lines)
                return T::writtenLines(r) & kLineMask;
            else
                return 0;
        },
        request);
}

bool refusedWhenTripped(const Request &request) {
    const Effect effect = effectOf(request);
    return effect != Effect::None && effect != Effect::Watchdog;
}

std::vector<uint8_t> encodeRequest(const Request &request) {
    return std::visit(
        []<typename T>(const T &r) -> std::vector<uint8_t> {
            if constexpr (std::is_same_v<T, UnknownRequest>)
                return {};
            else if constexpr (std::is_same_v<T, PingRequest>)
                return r.bytes;
            else
                return encodeFields(r);
        },
        request);
}

std::optional<Request> decodeRequest(uint8_t op, std::span<const uint8_t> payload) {
    std::optional<Request> request;
    if (!decodeKnown(op, payload, request,
                     std::make_index_sequence<std::variant_size_v<Request> - 1>{}))
        request = UnknownRequest{op};
    return request;
}

std::vector<uint8_t> encodeReply(const EmptyReply &reply) {
    return encodeFields(reply);
}

std::vector<uint8_t> encodeReply(const WordReply &reply) {
    return encodeFields(reply);
}

std::vector<uint8_t> encodeReply(const RangeReply &reply) {
    return encodeFields(reply);
}

std::vector<uint8_t> encodeReply(const WatchdogReply &reply) {
    return encodeFields(reply);
}

std::vector<uint8_t> encodeReply(const DacOutputsReply &reply) {
    return encodeFields(reply);
}

std::vector<uint8_t> encodeReply(const StateReply &reply) {
    return encodeFields(reply);
}

std::vector<uint8_t> encodeReply(const EchoReply &reply) {
    return reply.bytes;
}

std::vector<uint8_t> encodeReply(const Identity &reply) {
    return encodeIdentity(reply);
}

bool decodeReply(std::span<const uint8_t> payload, EmptyReply &reply) {
    return decodeFields(payload, reply);
}

bool decodeReply(std::span<const uint8_t> payload, WordReply &reply) {
    return decodeFields(payload, reply);
}

bool decodeReply(std::span<const uint8_t> payload, RangeReply &reply) {
    return decodeFields(payload, reply);
}

bool decodeReply(std::span<const uint8_t> payload, WatchdogReply &reply) {
    return decodeFields(payload, reply);
}

bool decodeReply(std::span<const uint8_t> payload, DacOutputsReply &reply) {
    return decodeFields(payload, reply);
}

std::vector<uint8_t> encodeReply(const NameReply &reply) {
    std::vector<uint8_t> out;
    out.reserve(kNameReplySize);
    putU32(out, reply.named);
    putFixedText(out, reply.name, kNameSize);
    return out;
}

bool decodeReply(std::span<const uint8_t> payload, NameReply &reply) {
    if (payload.size() != kNameReplySize)
        return false;
    Reader r(payload);
    NameReply parsed;
    if (!r.u32(parsed.named) || !r.fixedText(kNameSize, parsed.name))
        return false;
    reply = std::move(parsed);
    return true;
}

bool decodeReply(std::span<const uint8_t> payload, StateReply &reply) {
    return decodeFields(payload, reply);
}

static_assert(fieldsSize<StateReply>() == static_cast<int>(kMaxPayload),
              "a state frame fills a frame's payload");

bool decodeReply(std::span<const uint8_t> payload, EchoReply &reply) {
    if (payload.size() > kMaxPayload)
        return false;
    reply.bytes.assign(payload.begin(), payload.end());
    return true;
}

bool decodeReply(std::span<const uint8_t> payload, Identity &reply) {
    return decodeIdentity(payload, reply);
}

std::vector<uint8_t> encodeIdentity(const Identity &id) {
    std::vector<uint8_t> out;
    out.reserve(kIdentitySize);
    putFixedText(out, id.serial, kSerialSize);
    putFixedText(out, id.model, kModelSize);
    putU32(out, id.firmware);
    putU16(out, id.sessionLimit);
    putU16(out, id.sessionsInUse);
    return out;
}

bool decodeIdentity(std::span<const uint8_t> payload, Identity &id) {
    if (payload.size() != kIdentitySize)
        return false;
    Reader r(payload);
    Identity parsed;
    const bool ok = r.fixedText(kSerialSize, parsed.serial) &&
                    r.fixedText(kModelSize, parsed.model) && r.u32(parsed.firmware) &&
                    r.u16(parsed.sessionLimit) && r.u16(parsed.sessionsInUse);
    if (ok)
        id = std::move(parsed);
    return ok;
}

} // namespace olvane::protocol
