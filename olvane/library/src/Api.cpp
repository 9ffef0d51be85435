// The exported calls: argument checks first, before any I/O, then the
// handle table and one request/reply on the handle's connection.
#include "Olvane.h"

#include "Announcements.h"
#include "ClientKeys.h"
#include "ConnectAdvice.h"
#include "Connection.h"
#include "HandleTable.h"
#include "HostText.h"
#include "Resolver.h"
#include "Scanner.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Names.h"
#include "winkernel.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

using namespace olvane::library;
namespace proto = olvane::protocol;
namespace code = olvane::code;

namespace {

// ConnectA returns within 1.5 s whatever the host; the rest is our own margin
// for waking up and cleaning up after the last wait.
constexpr auto kConnectBudget = std::chrono::milliseconds(1450);

// Of that, what a connect may spend asking a host for its serial when a key
// filed by serial may be the host's.
constexpr auto kProbeBudget = std::chrono::milliseconds(100);

// No exception may cross the C boundary; the only one we can meet is bad_alloc.
template <typename F> uint32_t guarded(F &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return code::NotEnoughMemory;
    }
}

bool validLength(const uint32_t *length) {
    return length && *length == OLVANE_LINE_WORD_SIZE;
}

// Runs one request on the handle's connection; the reply, when the device
// answers status 0, lands in reply.
template <typename R> uint32_t request(uint32_t handle, const R &call, typename R::Reply &reply) {
    const std::shared_ptr<Connection> connection = HandleTable::instance().find(handle);
    if (!connection)
        return code::InvalidHandle;
    std::vector<uint8_t> bytes;
    const uint32_t result =
        connection->call(static_cast<uint8_t>(R::kOp), proto::encodeRequest(call),
                         static_cast<size_t>(proto::replyPayloadSize(R::kOp)), bytes);
    if (result != code::Success)
        return result;
    return proto::decodeReply(bytes, reply) ? code::Success : code::InvalidData;
}

template <typename R> uint32_t request(uint32_t handle, const R &call) {
    typename R::Reply reply;
    return request(handle, call, reply);
}

template <typename R> uint32_t readWord(uint32_t handle, uint32_t *length, uint32_t *word) {
    if (!validLength(length) || !word)
        return code::InvalidParameter;
    proto::WordReply reply;
    const uint32_t result = request(handle, R{}, reply);
    if (result == code::Success)
        *word = reply.word;
    return result;
}

std::vector<uint32_t> ipv4Of(const std::vector<SocketAddress> &addresses) {
    std::vector<uint32_t> found;
    for (const SocketAddress &address : addresses)
        if (address.storage.ss_family == AF_INET)
            found.push_back(
                ntohl(reinterpret_cast<const sockaddr_in &>(address.storage).sin_addr.s_addr));
    return found;
}

// True when a scan or probe of this process heard every IPv4 address (on
// its port) announce itself: asking again would tell nothing new.
bool allHeard(const std::vector<SocketAddress> &addresses) {
    return std::all_of(
        addresses.begin(), addresses.end(),
        [](const SocketAddress &address) {
            if (address.storage.ss_family != AF_INET)
                return true;
            const auto &v4 = reinterpret_cast<const sockaddr_in &>(address.storage);
            return announcementOf(ntohl(v4.sin_addr.s_addr), ntohs(v4.sin_port)).has_value();
        });
}

std::string numericHost(const SocketAddress &address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (getnameinfo(address.get(), address.length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) !=
        0)
        return {};
    return text;
}

// The names a key line may file a device under: the host as typed, the host
// without its port, each address, the serial a scan heard from it, and every
// other address (with and without its port) that announced that serial. So a
// key bound to a device by its serial or by its address also guards every
// host claiming the same serial: the connect to a rogue copying the serial is
// TLS with that key, and fails, instead of plain text.
std::vector<std::string> keyHosts(const char *typed, const HostText &parsed,
                                  const std::vector<SocketAddress> &addresses) {
    std::vector<std::string> hosts{typed, parsed.host};
    for (const SocketAddress &address : addresses) {
        if (std::string text = numericHost(address); !text.empty())
            hosts.push_back(std::move(text));
        if (address.storage.ss_family != AF_INET)
            continue;
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address.storage);
        const auto heard = announcementOf(ntohl(v4.sin_addr.s_addr), ntohs(v4.sin_port));
        if (!heard)
            continue;
        hosts.push_back(heard->serial);
        for (const Announcer &other : announcersOf(heard->serial)) {
            // Bare (the port given as the default), then with its port.
            hosts.push_back(formatHostText(other.ipv4HostOrder, other.port, other.port));
            hosts.push_back(formatHostText(other.ipv4HostOrder, other.port, 0));
        }
    }
    return hosts;
}

uint32_t connect(const char *host, uint32_t reserved, uint32_t &handle) {
    const Deadline deadline = Deadline::in(kConnectBudget);
    if (!host)
        return code::NoNetOrBadPath;
    if (reserved != 0)
        return code::InvalidParameter;
    const auto parsed = parseHostText(host, proto::kDefaultPort);
    if (!parsed)
        return code::NoNetOrBadPath;
    const Resolution resolution = resolve(*parsed, deadline);
    if (resolution.code != code::Success)
        return resolution.code;
    auto key = findClientKey(keyHosts(host, *parsed, resolution.addresses));
    if (key && !*key && !allHeard(resolution.addresses) && holdsKeysByName()) {
        // A key filed by serial may be this host's: ask the host what it is
        // before the first byte of the session, and look again.
        probeAddresses(ipv4Of(resolution.addresses), parsed->port,
                       Deadline(std::min(deadline.when(), Deadline::in(kProbeBudget).when())));
        key = findClientKey(keyHosts(host, *parsed, resolution.addresses));
    }
    if (!key)
        return static_cast<uint32_t>(key.code());
    std::unique_ptr<Connection> connection;
    if (const uint32_t opened = Connection::open(resolution.addresses, *key, deadline, connection);
        opened != code::Success)
        return opened;
    handle = HandleTable::instance().add(std::move(connection));
    return handle != 0 ? code::Success : code::TooManyOpenFiles;
}

} // namespace

// The header's shape is the codec's.
static_assert(OLVANE_LINE_COUNT == proto::kLineCount);
static_assert(OLVANE_CHANNEL_COUNT == proto::kChannelCount);
static_assert(OLVANE_ALL_CHANNELS == proto::kAllChannels);

extern "C" {

const uint32_t OlvaneLineCount = OLVANE_LINE_COUNT;
const uint32_t OlvaneChannelCount = OLVANE_CHANNEL_COUNT;

uint32_t ScanForDevicesA(uint32_t bufferLength, char *buffer, uint32_t *requiredLength) {
    return guarded([&]() -> uint32_t {
        // A null buffer is fine with length 0: the caller asks for the size only.
        if (!requiredLength || (!buffer && bufferLength != 0))
            return code::InvalidParameter;
        const ScanResult scan = scanForDevices(bufferLength);
        if (scan.code != code::Success)
            return scan.code;
        const auto needed = static_cast<uint32_t>(scan.list.size());
        *requiredLength = needed;
        if (needed > bufferLength)
            return code::Success;
        if (needed > 0)
            std::memcpy(buffer, scan.list.data(), needed);
        if (needed < bufferLength)
            buffer[needed] = '\0';
        return code::Success;
    });
}

uint32_t ConnectA(const char *host, uint32_t reserved) {
    uint32_t handle = 0;
    const uint32_t result = guarded([&] { return connect(host, reserved, handle); });
    SetLastError(result);
    return result == code::Success ? handle : 0;
}

uint32_t Disconnect(uint32_t handle) {
    return guarded([&]() -> uint32_t {
        const std::shared_ptr<Connection> connection = HandleTable::instance().remove(handle);
        if (!connection)
            return code::InvalidHandle;
        connection->close();
        // In a forked child its lock and condition may still count threads of
        // the parent, and destroying a condition waits for its waiters: it is
        // left in memory instead.
        if (connection->inherited())
            (void)new std::shared_ptr<Connection>(connection);
        return code::Success;
    });
}

uint32_t DIO_ReadDirection(uint32_t handle, uint32_t *length, uint32_t *direction) {
    return guarded(
        [&] { return readWord<proto::ReadDirectionRequest>(handle, length, direction); });
}

uint32_t DIO_ReadLatch(uint32_t handle, uint32_t *length, uint32_t *latch) {
    return guarded([&] { return readWord<proto::ReadLatchRequest>(handle, length, latch); });
}

uint32_t DIO_ReadAll(uint32_t handle, uint32_t *length, uint32_t *data) {
    return guarded([&] { return readWord<proto::ReadAllRequest>(handle, length, data); });
}

uint32_t DIO_WriteAll(uint32_t handle, uint32_t *length, uint32_t *data) {
    return guarded([&]() -> uint32_t {
        if (!validLength(length) || !data)
            return code::InvalidParameter;
        return request(handle, proto::WriteAllRequest{*data});
    });
}

uint32_t DIO_Configure(uint32_t handle, uint32_t *length, uint32_t *data, uint32_t *direction) {
    return guarded([&]() -> uint32_t {
        if (!validLength(length) || !data || !direction)
            return code::InvalidParameter;
        return request(handle, proto::ConfigureRequest{*data, *direction});
    });
}

uint32_t DAC_GetRange(uint32_t handle, int32_t channel, int32_t reserved, double *low,
                      double *high) {
    return guarded([&]() -> uint32_t {
        if (!proto::isChannel(channel) || reserved != 0 || !low || !high)
            return code::InvalidParameter;
        proto::RangeReply range;
        const uint32_t result = request(handle, proto::DacGetRangeRequest{channel}, range);
        if (result != code::Success)
            return result;
        *low = range.low;
        *high = range.high;
        return code::Success;
    });
}

uint32_t DAC_OutputV(uint32_t handle, int32_t channel, double volts) {
    return guarded([&]() -> uint32_t {
        if (!proto::isOutputChannel(channel) || !std::isfinite(volts))
            return code::InvalidParameter;
        return request(handle, proto::DacOutputRequest{channel, volts});
    });
}

uint32_t DAC_Enable(uint32_t handle) {
    return guarded([&] { return request(handle, proto::DacEnableRequest{}); });
}

uint32_t DAC_Disable(uint32_t handle) {
    return guarded([&] { return request(handle, proto::DacDisableRequest{}); });
}

uint32_t DEVICE_GetNamesA(uint32_t handle, char *names, uint32_t length) {
    return guarded([&]() -> uint32_t {
        if (!names)
            return code::InvalidParameter;
        // The first answer says which indexes have a name; only those are asked.
        std::vector<std::string> found(proto::kNameCount);
        proto::NameReply reply;
        uint32_t named = 0;
        for (uint32_t index = 0; index < found.size(); ++index) {
            if (index > 0 && (named & 1u << index) == 0)
                continue;
            if (const uint32_t result = request(handle, proto::DeviceNamesRequest{index}, reply);
                result != code::Success)
                return result;
            if (index == 0)
                named = reply.named;
            found[index] = reply.name;
        }
        size_t needed = 0;
        for (const std::string &name : found)
            needed += name.size() + 1;
        if (needed > length)
            return code::InsufficientBuffer;
        for (const std::string &name : found) {
            std::memcpy(names, name.c_str(), name.size() + 1);
            names += name.size() + 1;
        }
        return code::Success;
    });
}

uint32_t GetDeviceInfoA(uint32_t handle, char *serial, uint32_t serialLength, char *model,
                        uint32_t modelLength, uint32_t *firmware, uint32_t *sessionLimit,
                        uint32_t *sessionsInUse) {
    return guarded([&]() -> uint32_t {
        if (!serial || !model || !firmware || !sessionLimit || !sessionsInUse)
            return code::InvalidParameter;
        // HELLO on an open session answers the identity again, with the
        // sessions in use as they are now.
        proto::Identity identity;
        const uint32_t result = request(handle, proto::HelloRequest{}, identity);
        if (result != code::Success)
            return result;
        if (identity.serial.size() >= serialLength || identity.model.size() >= modelLength)
            return code::InsufficientBuffer;
        std::memcpy(serial, identity.serial.c_str(), identity.serial.size() + 1);
        std::memcpy(model, identity.model.c_str(), identity.model.size() + 1);
        *firmware = identity.firmware;
        *sessionLimit = identity.sessionLimit;
        *sessionsInUse = identity.sessionsInUse;
        return code::Success;
    });
}

uint32_t DIO_WriteMasked(uint32_t handle, uint32_t *length, uint32_t *mask, uint32_t *data) {
    return guarded([&]() -> uint32_t {
        if (!validLength(length) || !mask || !data)
            return code::InvalidParameter;
        return request(handle, proto::WriteMaskedRequest{*mask, *data});
    });
}

uint32_t DIO_WriteOutputs(uint32_t handle, uint32_t *length, uint32_t *mask, uint32_t *data) {
    return guarded([&]() -> uint32_t {
        if (!validLength(length) || !mask || !data)
            return code::InvalidParameter;
        return request(handle, proto::WriteOutputsRequest{*mask, *data});
    });
}

uint32_t DIO_WaitChange(uint32_t handle, uint32_t *length, uint32_t *levels, uint32_t timeoutMs) {
    return guarded([&]() -> uint32_t {
        if (!validLength(length) || !levels)
            return code::InvalidParameter;
        const std::shared_ptr<Connection> connection = HandleTable::instance().find(handle);
        if (!connection)
            return code::InvalidHandle;
        proto::WordReply reply;
        const uint32_t result =
            connection->waitChange(proto::WaitChangeRequest{*levels, timeoutMs}, reply);
        if (result == code::Success)
            *levels = reply.word;
        return result;
    });
}

uint32_t GetAnnouncementA(const char *host, char *serial, uint32_t serialLength,
                          uint32_t *keysRequired, uint32_t *hostsClaiming) {
    return guarded([&]() -> uint32_t {
        if (!host || !serial || !keysRequired || !hostsClaiming)
            return code::InvalidParameter;
        const auto parsed = parseHostText(host, proto::kDefaultPort);
        in_addr v4{};
        if (!parsed || inet_pton(AF_INET, parsed->host.c_str(), &v4) != 1)
            return code::InvalidParameter;
        const auto heard = announcementOf(ntohl(v4.s_addr), parsed->port);
        const std::string text = heard ? heard->serial : std::string();
        if (text.size() >= serialLength)
            return code::InsufficientBuffer;
        std::memcpy(serial, text.c_str(), text.size() + 1);
        *keysRequired = heard && heard->keysRequired ? 1 : 0;
        *hostsClaiming = claimantsOf(ntohl(v4.s_addr), parsed->port);
        return code::Success;
    });
}

uint32_t DIO_Pulse(uint32_t handle, uint32_t *length, uint32_t *mask, uint32_t *levels,
                   uint32_t durationMs) {
    return guarded([&]() -> uint32_t {
        if (!validLength(length) || !mask || !levels || durationMs < proto::kMinPulseMs ||
            durationMs > proto::kMaxPulseMs)
            return code::InvalidParameter;
        return request(handle, proto::PulseRequest{*mask, *levels, durationMs});
    });
}

uint32_t WDT_GetStatus(uint32_t handle, uint32_t *timeoutMs, uint32_t *armed, uint32_t *tripped,
                       uint32_t *trips, uint32_t *sinceFeedMs) {
    return guarded([&]() -> uint32_t {
        if (!timeoutMs || !armed || !tripped || !trips || !sinceFeedMs)
            return code::InvalidParameter;
        proto::WatchdogReply status;
        const uint32_t result = request(handle, proto::WatchdogStatusRequest{}, status);
        if (result != code::Success)
            return result;
        *timeoutMs = status.timeoutMs;
        *armed = status.armed != 0 ? 1 : 0;
        *tripped = status.tripped != 0 ? 1 : 0;
        *trips = status.trips;
        *sinceFeedMs = status.sinceFeedMs;
        return code::Success;
    });
}

uint32_t WDT_Clear(uint32_t handle) {
    return guarded([&] { return request(handle, proto::WatchdogClearRequest{}); });
}

uint32_t DIO_ConfigureMasked(uint32_t handle, uint32_t *length, uint32_t *mask, uint32_t *data,
                             uint32_t *direction) {
    return guarded([&]() -> uint32_t {
        if (!validLength(length) || !mask || !data || !direction)
            return code::InvalidParameter;
        return request(handle, proto::ConfigureMaskedRequest{*mask, *data, *direction});
    });
}

uint32_t DAC_GetOutputV(uint32_t handle, int32_t channel, double *volts, uint32_t *enabled) {
    return guarded([&]() -> uint32_t {
        if (!proto::isOutputChannel(channel) || !volts || !enabled)
            return code::InvalidParameter;
        proto::DacOutputsReply reply;
        const uint32_t result = request(handle, proto::DacGetOutputRequest{channel}, reply);
        if (result != code::Success)
            return result;
        if (channel == proto::kAllChannels)
            std::copy(reply.volts.begin(), reply.volts.end(), volts);
        else
            *volts = reply.volts[static_cast<size_t>(channel)];
        *enabled = reply.enabled != 0 ? 1 : 0;
        return code::Success;
    });
}

} // extern "C"

uint32_t GetConnectAdviceA(const char *host, char *text, uint32_t textLength,
                           uint32_t *requiredLength) {
    return guarded([&]() -> uint32_t {
        if (!host || !requiredLength || (!text && textLength != 0))
            return code::InvalidParameter;
        std::string advice;
        for (const std::string &line : refusedConnectAdvice(host))
            advice += (advice.empty() ? "" : "\n") + line;
        const auto needed = static_cast<uint32_t>(advice.size() + 1);
        *requiredLength = needed;
        if (needed <= textLength)
            std::memcpy(text, advice.c_str(), needed);
        return code::Success;
    });
}

uint32_t STATE_Subscribe(uint32_t handle) {
    return guarded([&]() -> uint32_t {
        const std::shared_ptr<Connection> connection = HandleTable::instance().find(handle);
        if (!connection)
            return code::InvalidHandle;
        return connection->subscribe();
    });
}

uint32_t STATE_Next(uint32_t handle, uint32_t timeoutMs, uint64_t *words, uint32_t *wordCount,
                    double *volts, uint32_t *voltCount) {
    return guarded([&]() -> uint32_t {
        if (!wordCount || !voltCount || (!words && *wordCount != 0) || (!volts && *voltCount != 0))
            return code::InvalidParameter;
        const std::shared_ptr<Connection> connection = HandleTable::instance().find(handle);
        if (!connection)
            return code::InvalidHandle;
        proto::StateReply state;
        const uint32_t result = connection->next(timeoutMs, state);
        if (result != code::Success)
            return result;
        const uint64_t known[OLVANE_STATE_WORDS] = {state.sequence,
                                                    state.timeUs,
                                                    state.changed,
                                                    state.lost,
                                                    state.levels,
                                                    state.latch,
                                                    state.direction,
                                                    state.flags & 0xFFu & ~proto::kStateHeartbeat,
                                                    state.trips,
                                                    state.lines,
                                                    (state.flags >> proto::kStateChannelsShift) &
                                                        0xFu};
        std::copy_n(known, std::min<uint32_t>(*wordCount, OLVANE_STATE_WORDS), words);
        *wordCount = OLVANE_STATE_WORDS;
        std::copy_n(state.volts.begin(), std::min<uint32_t>(*voltCount, proto::kChannelCount),
                    volts);
        *voltCount = proto::kChannelCount;
        return code::Success;
    });
}
