#include "ServeRequest.h"

#include "RequestLog.h"
#include "access/Permission.h"
#include "protocol/ErrorCodes.h"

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

std::string opsText(std::span<const protocol::Request> requests) {
    std::string text;
    for (const auto &request : requests)
        text += (text.empty() ? "" : ",") + opLabel(protocol::opOf(request));
    return text;
}

// Puts back the lines and set volts a partly applied batch changed; 0 or the
// status of the step that failed. A pulse cannot have ended meanwhile, so the
// latch as it was is the one to restore.
uint32_t rollBack(Device &device, const SavedState &before, Device::Clock::time_point now) {
    uint32_t status = 0;
    if (device.latch() != before.latch || device.direction() != before.direction)
        status =
            device.serve(protocol::ConfigureRequest{before.latch, before.direction}, now).status;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const double was = before.volts[static_cast<size_t>(ch)];
        if (device.setVolts(ch) != was) {
            const uint32_t s = device.serve(protocol::DacOutputRequest{ch, was}, now).status;
            status = status != 0 ? status : s;
        }
    }
    return status;
}

} // namespace

BatchAnswer serveBatch(DeviceHub &hub, RequestLog *log, SessionPolicy &policy, const Asker &asker,
                       std::span<const protocol::Request> requests) {
    Device &device = hub.device;
    const auto now = Device::Clock::now();
    BatchAnswer batch;
    if (requests.empty())
        return batch;
    const auto refuse = [&](uint32_t status) {
        if (log)
            log->write(device.serial(), requests, status);
        batch.status = status;
        batch.refused = true;
        return batch;
    };
    // Every request of an operator feeds the watchdog, a refused one too.
    const bool fromOperator = !asker.key || asker.key->role == Role::Operator;
    if (hub.failsafe && fromOperator)
        hub.failsafe->operatorRequest(now);
    for (const auto &request : requests) {
        if (!asker.key)
            break;
        const std::string why = refusal(*asker.key, request, device.latch(), device.direction());
        if (!why.empty()) {
            const std::string peer(asker.peer);
            policy.audit.refusal(peer, "request refused peer=" + peer + " key=" + asker.key->name +
                                           " op=" + opLabel(protocol::opOf(request)) +
                                           " reason=" + why);
            return refuse(code::AccessDenied);
        }
    }
    // A read guards nothing: the watchdog arms when an operator first
    // changes an output, so a one-shot look never leaves it to trip.
    for (const auto &request : requests)
        if (hub.failsafe && fromOperator && protocol::changesOutputs(request) &&
            !std::holds_alternative<protocol::WatchdogClearRequest>(request))
            hub.failsafe->outputRequest(now);
    for (const auto &request : requests)
        if (hub.failsafe && hub.failsafe->refuses(request))
            return refuse(code::NotReady);
    const SavedState before = device.saved();
    for (const auto &request : requests) {
        batch.answers.push_back(device.serve(request, now));
        if ((batch.status = batch.answers.back().status) != code::Success)
            break;
    }
    bool rolledBack = false;
    if (batch.status != code::Success && batch.answers.size() > 1 && device.saved() != before) {
        rolledBack = true;
        const std::string peer(asker.peer);
        const uint32_t undone = rollBack(device, before, now);
        policy.audit.refusal(peer,
                             std::string(undone == 0 ? "write rolled back" : "rollback failed") +
                                 " peer=" + peer + " ops=" + opsText(requests) +
                                 " status=" + std::to_string(batch.status) +
                                 (undone == 0 ? "" : " rollback-status=" + std::to_string(undone)));
    }
    // Saved once, after the batch is whole or undone: never halfway.
    hub.stateChanged();
    if (log)
        log->write(device.serial(), requests, batch.status, rolledBack);
    Answer &last = batch.answers.back();
    // A waiting operator keeps the watchdog fed by asking again in time.
    if (last.wait.count() > 0 && hub.failsafe && fromOperator)
        last.wait = hub.failsafe->cutWait(last.wait);
    if (batch.status != code::Success)
        return batch;
    bool levels = false;
    for (const auto &request : requests) {
        const bool pulse = std::holds_alternative<protocol::PulseRequest>(request);
        // A write ends the pulses of the lines it wrote.
        if (hub.failsafe && writesLines(request))
            hub.failsafe->linesWritten(writtenLines(request));
        levels = levels || pulse || writesLines(request);
    }
    if (levels)
        hub.levelsChanged();
    return batch;
}

Answer serveChecked(DeviceHub &hub, RequestLog *log, SessionPolicy &policy, const Asker &asker,
                    const protocol::Request &request) {
    BatchAnswer batch = serveBatch(hub, log, policy, asker, std::span(&request, 1));
    return batch.answers.empty() ? failed(batch.status) : std::move(batch.answers.back());
}

} // namespace olvane::device
