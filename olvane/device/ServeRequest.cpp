#include "ServeRequest.h"

#include "RequestLog.h"
#include "access/Permission.h"

namespace olvane::device {

namespace {

bool writesLines(const protocol::Request &request) {
    return std::holds_alternative<protocol::WriteAllRequest>(request) ||
           std::holds_alternative<protocol::ConfigureRequest>(request) ||
           std::holds_alternative<protocol::ConfigureMaskedRequest>(request) ||
           std::holds_alternative<protocol::WriteMaskedRequest>(request) ||
           std::holds_alternative<protocol::WriteOutputsRequest>(request);
}

// The lines a successful write set: its mask, or every line for a whole word.
uint32_t writtenLines(const protocol::Request &request) {
    if (const auto *masked = std::get_if<protocol::WriteMaskedRequest>(&request))
        return masked->mask;
    if (const auto *outputs = std::get_if<protocol::WriteOutputsRequest>(&request))
        return outputs->mask;
    if (const auto *configure = std::get_if<protocol::ConfigureMaskedRequest>(&request))
        return configure->mask;
    return kLineMask;
}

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
    // A read guards nothing: the watchdog arms when an operator first
    // changes an output, so a one-shot look never leaves it to trip.
    if (hub.failsafe && fromOperator && protocol::changesOutputs(request) &&
        !std::holds_alternative<protocol::WatchdogClearRequest>(request))
        hub.failsafe->outputRequest(now);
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
    const bool pulse = std::holds_alternative<protocol::PulseRequest>(request);
    if (answer.status == code::Success && (writesLines(request) || pulse)) {
        // A write ends the pulses of the lines it wrote.
        if (hub.failsafe && !pulse)
            hub.failsafe->linesWritten(writtenLines(request));
        hub.levelsChanged();
    }
    return answer;
}

} // namespace olvane::device
