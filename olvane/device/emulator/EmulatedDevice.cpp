#include "emulator/EmulatedDevice.h"

#include <string_view>

namespace olvane::device {

namespace {

// Sent instead of a reply in `garbage` mode: a full header's worth of bytes
// that no frame starts with.
constexpr std::string_view kGarbage = "HTTP/1.0 400 Bad Request\r\n\r\n";

} // namespace

EmulatedDevice::EmulatedDevice(DeviceHub &hub, bool legacy) : hub(hub) {
    faults.legacy = legacy;
    hub.core.serveThrough(this);
    hub.door = this;
    hub.discoverable = [this] { return faults.discovery; };
}

EmulatedDevice::~EmulatedDevice() {
    hub.core.serveThrough(&hub.core.device());
    hub.door = &hub.core;
    hub.discoverable = nullptr;
}

Answer EmulatedDevice::submit(const Asker &asker, const protocol::Request &request) {
    Answer answer;
    if (faults.stalled) {
        answer.silent = true; // keep the connection, answer nothing
        return answer;
    }
    const uint8_t op = protocol::opOf(request);
    if (faults.garbage)
        answer.replaced.assign(kGarbage.begin(), kGarbage.end());
    else
        answer = hub.core.submit(asker, request);
    answer.delay = faults.delay(op);
    return answer;
}

BatchAnswer EmulatedDevice::submit(const Asker &asker,
                                   std::span<const protocol::Request> requests) {
    return hub.core.submit(asker, requests);
}

std::optional<Answer> EmulatedDevice::endWait(const Asker &asker, uint32_t levels,
                                              Clock::time_point end) {
    // A stalled device answers nothing, the wait included.
    if (faults.stalled)
        return std::nullopt;
    std::optional<Answer> answer = hub.core.endWait(asker, levels, end);
    if (answer)
        answer->delay = faults.delay(static_cast<uint8_t>(protocol::Op::DioWaitChange));
    return answer;
}

Answer EmulatedDevice::serve(const protocol::Request &request, Clock::time_point now) {
    Device &device = hub.core.device();
    if (std::holds_alternative<protocol::UnknownRequest>(request))
        return device.serve(request, now);
    if (faults.legacy && protocol::sinceFirmware(request) > kLegacyFirmware)
        return Answer::failed(code::InvalidFunction);
    if (auto fault = faults.take(protocol::opOf(request)))
        return Answer::failed(*fault);
    Answer answer = device.serve(request, now);
    if (faults.legacy && answer.status == code::Success &&
        std::holds_alternative<protocol::HelloRequest>(request)) {
        protocol::Identity id;
        if (protocol::decodeReply(answer.payload, id)) {
            id.firmware = kLegacyFirmware;
            answer.payload = protocol::encodeReply(id);
        }
    }
    return answer;
}

} // namespace olvane::device
