#include "core/DeviceCore.h"

#include "RequestLog.h"
#include "access/Permission.h"

namespace olvane::device {

namespace {

bool fromOperator(const Asker &asker) {
    return !asker.key || asker.key->role == Role::Operator;
}

} // namespace

std::string_view faceName(Face face) {
    switch (face) {
    case Face::Port:
        return "port";
    case Face::Modbus:
        return "modbus";
    case Face::Http:
        return "http";
    case Face::Control:
        return "control";
    }
    return "?";
}

DeviceCore::DeviceCore(Device device, AuditLog &audit, RequestLog *log)
    : device_(std::move(device)), audit_(audit), log_(log),
      stream_([this](bool withLevels) { return current(withLevels); }) {}

DeviceState DeviceCore::current(bool withLevels) {
    DeviceState s;
    s.latch = device_.latch();
    s.direction = device_.direction();
    for (int ch = 0; ch < kChannelCount; ++ch)
        s.volts[static_cast<size_t>(ch)] = device_.setVolts(ch);
    s.enabled = device_.outputsEnabled();
    const auto now = Clock::now();
    if (failsafe_) {
        const WatchdogStatus w = failsafe_->watchdogStatus(now);
        s.armed = w.armed;
        s.tripped = w.tripped;
        s.trips = w.trips;
        s.pulsing = failsafe_->pulsing();
    }
    if (withLevels) {
        // A board that fails the read leaves the levels as the model has them.
        uint32_t value = 0;
        s.levels = device_.readLevels(now, value) == 0 ? value : device_.levels(now);
    }
    return s;
}

uint32_t DeviceCore::watchdogMs() const {
    return failsafe_ ? failsafe_->watchdogStatus(Clock::now()).timeoutMs : 0;
}

void DeviceCore::attachStateWriter(std::unique_ptr<StateWriter> writer) {
    stateWriter_ = std::move(writer);
    constexpr ChangeFilter kKept =
        changeBit(ChangeKind::Latch) | changeBit(ChangeKind::Directions) |
        changeBit(ChangeKind::Volts) | changeBit(ChangeKind::Enable) |
        changeBit(ChangeKind::PulsesStarted) | changeBit(ChangeKind::PulsesEnded);
    stateFile_ = stream_.subscribe(kKept, [this] {
        stateFile_.take();
        handState();
    });
    handState();
}

void DeviceCore::handState() {
    stateWriter_->changed(failsafe_ ? failsafe_->kept(device_.saved()) : device_.saved());
}

void DeviceCore::attachFailsafe(std::unique_ptr<DeviceFailsafe> failsafe) {
    failsafe_ = std::move(failsafe);
    device_.attachFailsafe(failsafe_.get());
}

void DeviceCore::feed(const Asker &asker, Clock::time_point now) {
    // Every request of an operator feeds the watchdog, a refused one too.
    if (failsafe_ && fromOperator(asker))
        failsafe_->operatorRequest(now);
}

void DeviceCore::arm(const Asker &asker, const protocol::Request &request, Clock::time_point now) {
    // A read guards nothing: the watchdog arms when an operator first
    // changes an output, so a one-shot look never leaves it to trip.
    if (failsafe_ && fromOperator(asker) && protocol::changesOutputs(request) &&
        !std::holds_alternative<protocol::WatchdogClearRequest>(request))
        failsafe_->outputRequest(now);
}

bool DeviceCore::holdWatchdog(const Asker &asker) {
    if (!failsafe_ || !fromOperator(asker))
        return false;
    failsafe_->sessionOpened();
    return true;
}

void DeviceCore::releaseWatchdog() {
    if (failsafe_)
        failsafe_->sessionClosed(Clock::now());
}

std::string DeviceCore::refusal(const Asker &asker, const protocol::Request &request) const {
    if (!asker.key)
        return {};
    const Result<void> allowed =
        device::refusal(*asker.key, request, device_.latch(), device_.direction());
    return allowed ? std::string() : allowed.text();
}

void DeviceCore::auditRefusal(const Asker &asker, const protocol::Request &request,
                              const std::string &why) {
    const std::string peer(asker.peer);
    audit_.refusal(peer, "request refused peer=" + peer + " key=" + asker.key->name +
                             " op=" + opLabel(protocol::opOf(request)) + " reason=" + why);
}

void DeviceCore::log(const Asker &asker, std::span<const protocol::Request> requests,
                     uint32_t status, bool rolledBack) {
    if (log_)
        log_->write(device_.serial(),
                    {faceName(asker.face), asker.peer,
                     asker.key ? std::string_view(asker.key->name) : std::string_view()},
                    requests, status, rolledBack);
}

uint32_t DeviceCore::admit(const Asker &asker) {
    if (device_.sessions() >= device_.sessionLimit())
        return code::Busy;
    if (asker.key && asker.key->sessions && keySessions_[asker.key->name] >= *asker.key->sessions) {
        const std::string peer(asker.peer);
        audit_.refusal(peer, "session refused peer=" + peer + " key=" + asker.key->name +
                                 " reason=sessions of key in use");
        return code::Busy;
    }
    device_.addSession();
    if (asker.key)
        ++keySessions_[asker.key->name];
    return 0;
}

void DeviceCore::sessionEnded(const Asker &asker) {
    device_.removeSession();
    if (asker.key)
        if (auto it = keySessions_.find(asker.key->name);
            it != keySessions_.end() && --it->second <= 0)
            keySessions_.erase(it);
}

void DeviceCore::refuseSession(const Asker &asker, const protocol::Request &request,
                               uint32_t status, std::string_view reason) {
    const std::string peer(asker.peer);
    audit_.refusal(peer, "session refused peer=" + peer + " reason=" + std::string(reason));
    log(asker, std::span(&request, 1), status);
}

Answer DeviceCore::submit(const Asker &asker, const protocol::Request &request) {
    const auto now = Clock::now();
    feed(asker, now);
    if (const std::string why = refusal(asker, request); !why.empty()) {
        auditRefusal(asker, request, why);
        log(asker, std::span(&request, 1), code::AccessDenied);
        return Answer::failed(code::AccessDenied);
    }
    arm(asker, request, now);
    if (failsafe_ && failsafe_->refuses(request)) {
        log(asker, std::span(&request, 1), code::NotReady);
        return Answer::failed(code::NotReady);
    }
    const bool opening = asker.opening && std::holds_alternative<protocol::HelloRequest>(request);
    if (opening)
        if (const uint32_t busy = admit(asker); busy != 0) {
            log(asker, std::span(&request, 1), busy);
            return Answer::failed(busy);
        }
    Answer answer = server_->serve(request, now);
    if (opening && answer.status != code::Success)
        sessionEnded(asker);
    log(asker, std::span(&request, 1), answer.status);
    // A waiting operator keeps the watchdog fed by asking again in time.
    if (answer.wait.count() > 0 && failsafe_ && fromOperator(asker))
        answer.wait = failsafe_->cutWait(answer.wait);
    served(request, answer);
    stream_.publish();
    return answer;
}

BatchAnswer DeviceCore::submit(const Asker &asker, std::span<const protocol::Request> requests) {
    BatchAnswer batch;
    if (requests.empty())
        return batch;
    const auto now = Clock::now();
    feed(asker, now);
    const auto refuse = [&](uint32_t status) {
        log(asker, requests, status);
        batch.status = status;
        batch.refused = true;
        return batch;
    };
    for (const protocol::Request &request : requests) {
        const bool opens = asker.opening && std::holds_alternative<protocol::HelloRequest>(request);
        if (opens || std::holds_alternative<protocol::WaitChangeRequest>(request))
            return refuse(code::InvalidParameter);
        if (const std::string why = refusal(asker, request); !why.empty()) {
            auditRefusal(asker, request, why);
            return refuse(code::AccessDenied);
        }
    }
    for (const protocol::Request &request : requests)
        arm(asker, request, now);
    for (const protocol::Request &request : requests)
        if (failsafe_ && failsafe_->refuses(request))
            return refuse(code::NotReady);
    const SavedState before = device_.saved();
    for (const protocol::Request &request : requests) {
        batch.answers.push_back(server_->serve(request, now));
        if ((batch.status = batch.answers.back().status) != code::Success)
            break;
    }
    bool rolledBack = false;
    if (batch.status != code::Success && batch.answers.size() > 1 && device_.saved() != before) {
        rolledBack = true;
        const std::string peer(asker.peer);
        const uint32_t undone = device_.rollBack(before);
        std::string ops;
        for (const protocol::Request &request : requests) {
            if (!ops.empty())
                ops += ',';
            ops += opLabel(protocol::opOf(request));
        }
        audit_.refusal(peer, std::string(undone == 0 ? "write rolled back" : "rollback failed") +
                                 " peer=" + peer + " ops=" + ops +
                                 " status=" + std::to_string(batch.status) +
                                 (undone == 0 ? "" : " rollback-status=" + std::to_string(undone)));
    }
    log(asker, requests, batch.status, rolledBack);
    if (batch.status == code::Success)
        for (size_t i = 0; i < requests.size(); ++i)
            served(requests[i], batch.answers[i]);
    // Told once, after the batch is whole or undone: never halfway.
    stream_.publish();
    return batch;
}

void DeviceCore::served(const protocol::Request &request, const Answer &answer) {
    const protocol::Effect effect = protocol::effectOf(request);
    // A write ends the pulses of the lines it wrote.
    if (answer.status == code::Success && effect == protocol::Effect::Lines && failsafe_)
        failsafe_->linesWritten(protocol::writtenLines(request));
}

std::optional<Answer> DeviceCore::endWait(const Asker &asker, uint32_t levels,
                                          Clock::time_point end) {
    const auto now = Clock::now();
    uint32_t value = 0;
    const uint32_t status = device_.readLevels(now, value);
    if (status == 0 && value == levels && now < end)
        return std::nullopt;
    feed(asker, now);
    Answer answer;
    answer.status = status;
    if (status == 0)
        answer.payload = protocol::encodeReply(protocol::WordReply{value});
    return answer;
}

} // namespace olvane::device
