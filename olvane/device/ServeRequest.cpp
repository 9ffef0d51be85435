#include "ServeRequest.h"

#include "RequestLog.h"
#include "access/Permission.h"

namespace olvane::device {

namespace {

bool writesLines(const protocol::Request &request) {
    return std::holds_alternative<protocol::WriteAllRequest>(request) ||
           std::holds_alternative<protocol::ConfigureRequest>(request) ||
           std::holds_alternative<protocol::WriteMaskedRequest>(request);
}

} // namespace

Answer serveChecked(DeviceHub &hub, RequestLog *log, SessionPolicy &policy, const Asker &asker,
                    const protocol::Request &request) {
    Device &device = hub.device;
    if (asker.key) {
        const std::string why = refusal(*asker.key, request, device.latch(), device.direction());
        if (!why.empty()) {
            const std::string peer(asker.peer);
            policy.audit.refusal(peer, "request refused peer=" + peer + " key=" + asker.key->name +
                                           " op=" + opLabel(protocol::opOf(request)) +
                                           " reason=" + why);
            if (log)
                log->write(device.serial(), request, code::AccessDenied);
            Answer refused;
            refused.status = code::AccessDenied;
            return refused;
        }
    }
    Answer answer = device.serve(request, Device::Clock::now());
    if (log)
        log->write(device.serial(), request, answer.status);
    if (writesLines(request) && answer.status == code::Success)
        hub.levelsChanged();
    return answer;
}

} // namespace olvane::device
