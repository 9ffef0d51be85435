#include "ServeRequest.h"

#include "RequestLog.h"
#include "access/Permission.h"

namespace olvane::device {

namespace {

Answer failed(uint32_t status) {
    Answer answer;
    answer.status = status;
    return answer;
}

} // namespace

Answer serveChecked(DeviceHub &hub, RequestLog *log, SessionPolicy &policy, const Asker &asker,
                    const protocol::Request &request) {
    Device &device = hub.device;
    const auto now = Device::Clock::now();
    // Every request of an operator feeds the watchdog, a refused one too.
    const bool fromOperator = !asker.key || asker.key->role == Role::Operator;
    if (hub.failsafe && fromOperator)
        hub.failsafe->operatorRequest(now);
    if (asker.key) {
        const std::string why = refusal(*asker.key, request, device.latch(), device.direction());
        if (!why.empty()) {
            const std::string peer(asker.peer);
            policy.audit.refusal(peer, "request refused peer=" + peer + " key=" + asker.key->name +
                                           " op=" + opLabel(protocol::opOf(request)) +
                                           " reason=" + why);
            if (log)
                log->write(device.serial(), request, code::AccessDenied);
            return failed(code::AccessDenied);
        }
    }
    if (hub.failsafe && hub.failsafe->refuses(request)) {
        if (log)
            log->write(device.serial(), request, code::NotReady);
        return failed(code::NotReady);
    }
    Answer answer = device.serve(request, now);
    hub.stateChanged();
    if (log)
        log->write(device.serial(), request, answer.status);
    // A waiting operator keeps the watchdog fed by asking again in time.
    if (answer.wait.count() > 0 && hub.failsafe && fromOperator)
        answer.wait = hub.failsafe->cutWait(answer.wait);
    const protocol::Effect effect = protocol::effectOf(request);
    if (answer.status == code::Success &&
        (effect == protocol::Effect::Lines || effect == protocol::Effect::Pulse)) {
        // A write ends the pulses of the lines it wrote.
        if (hub.failsafe)
            hub.failsafe->linesWritten(protocol::writtenLines(request));
        hub.levelsChanged();
    }
    return answer;
}

} // namespace olvane::device
