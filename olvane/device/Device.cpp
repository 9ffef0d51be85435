#include "Device.h"

#include "DeviceFailsafe.h"
#include "hardware/Board.h"

#include <algorithm>
#include <cmath>

namespace olvane::device {

namespace {

// Status keeps its default of 0, which is what marks the answer as a success.
Answer answered(std::vector<uint8_t> payload) {
    Answer answer;
    answer.payload = std::move(payload);
    return answer;
}

} // namespace

std::array<Range, kChannelCount> defaultRanges() {
    return {{{-10.0, 10.0}, {0.0, 5.0}, {0.0, 10.0}, {-5.0, 5.0}}};
}

Device::Device(std::string serial, uint16_t port, std::array<Range, kChannelCount> ranges,
               InputMode inputs, uint16_t sessionLimit, Clock::time_point start)
    : serial_(std::move(serial)), port_(port), sessionLimit_(sessionLimit), start_(start),
      inputs_(inputs), ranges_(ranges) {}

protocol::Identity Device::identity() const {
    return {serial_, std::string(kModel), kFirmware, sessionLimit_,
            static_cast<uint16_t>(sessions_)};
}

// A direction bit of 1 marks an input, which shows the stimulus; a 0 marks an output, which reads
// its latch back. With direction 0x0F, latch 0xA5 and a static stimulus of 0x03, the outputs give
// 0xA0 and the inputs 0x03, so the word is 0xA3.
uint32_t Device::levels(Clock::time_point now) const {
    uint32_t inputs = stimulus_;
    if (inputs_ == InputMode::Pattern) {
        const auto step = (now - start_) / kPatternStep;
        inputs = 1u << (step % protocol::kLineCount);
    }
    return ((latch_ & ~direction_) | (inputs & direction_)) & kLineMask;
}

// The emulated word is filled in first and then handed to the board to overwrite. On a status
// other than 0 the callers here drop the value.
uint32_t Device::readLevels(Clock::time_point now, uint32_t &value) {
    value = levels(now);
    return board_ ? board_->readLines(value) : 0;
}

Device::Clock::time_point Device::nextChange(Clock::time_point now) const {
    if (inputs_ != InputMode::Pattern)
        return Clock::time_point::max();
    // Adding one to the finished steps gives a time later than now even on a boundary: both 1000
    // ms and 1250 ms after the start give 1500 ms. Without it, a caller waiting for this time on a
    // boundary would wake at once.
    return start_ + ((now - start_) / kPatternStep + 1) * kPatternStep;
}

double Device::effectiveVolts(int channel) const {
    return enabled_ ? drivenVolts(channel) : 0.0;
}

double Device::drivenVolts(int channel) const {
    const Range &r = ranges_[static_cast<size_t>(channel)];
    return std::clamp(setVolts_[static_cast<size_t>(channel)], r.low, r.high);
}

Answer Device::serve(const protocol::Request &request, Clock::time_point now) {
    return std::visit([&](const auto &r) { return handle(r, now); }, request);
}

Answer Device::handle(const protocol::UnknownRequest &, Clock::time_point) {
    return Answer::failed(code::InvalidFunction);
}

Answer Device::handle(const protocol::HelloRequest &, Clock::time_point) {
    return answered(protocol::encodeReply(identity()));
}

Answer Device::handle(const protocol::ReadDirectionRequest &, Clock::time_point) {
    return answered(protocol::encodeReply(protocol::WordReply{direction_}));
}

Answer Device::handle(const protocol::ReadLatchRequest &, Clock::time_point) {
    return answered(protocol::encodeReply(protocol::WordReply{latch_}));
}

Answer Device::handle(const protocol::ReadAllRequest &, Clock::time_point now) {
    uint32_t value = 0;
    if (const uint32_t status = readLevels(now, value); status != 0)
        return Answer::failed(status);
    return answered(protocol::encodeReply(protocol::WordReply{value}));
}

Answer Device::handle(const protocol::WriteAllRequest &request, Clock::time_point) {
    const uint32_t latch = request.data & kLineMask;
    if (board_)
        if (const uint32_t status = board_->writeLines(latch); status != 0)
            return Answer::failed(status);
    latch_ = latch;
    return {};
}

Answer Device::handle(const protocol::ConfigureRequest &request, Clock::time_point) {
    const uint32_t latch = request.data & kLineMask;
    const uint32_t direction = request.direction & kLineMask;
    if (board_)
        if (const uint32_t status = board_->configureLines(latch, direction); status != 0)
            return Answer::failed(status);
    latch_ = latch;
    direction_ = direction;
    return {};
}

Answer Device::handle(const protocol::ConfigureMaskedRequest &request, Clock::time_point now) {
    const uint32_t mask = request.mask & kLineMask;
    if (mask == 0)
        return Answer::failed(code::InvalidParameter);
    // Whole words for the board, so a line turning output is requested with
    // its level in one step, as DIO_CONFIGURE does; the other lines' bits
    // are what they are, so the board leaves them alone.
    const uint32_t latch = (latch_ & ~mask) | (request.data & mask);
    const uint32_t direction = (direction_ & ~mask) | (request.direction & mask);
    return handle(protocol::ConfigureRequest{latch, direction}, now);
}

Answer Device::handle(const protocol::WriteMaskedRequest &request, Clock::time_point) {
    // One request on the one device thread: no other write can come between
    // the read of the latch and the write of the new one.
    const uint32_t latch = ((latch_ & ~request.mask) | (request.data & request.mask)) & kLineMask;
    if (board_)
        if (const uint32_t status = board_->writeLines(latch); status != 0)
            return Answer::failed(status);
    latch_ = latch;
    return {};
}

Answer Device::handle(const protocol::WriteOutputsRequest &request, Clock::time_point now) {
    // Judged against the direction on this thread, so no DIO_CONFIGURE can
    // come between the check and the write.
    if ((request.mask & direction_ & kLineMask) != 0)
        return Answer::failed(code::InvalidParameter);
    return handle(protocol::WriteMaskedRequest{request.mask, request.data}, now);
}

// Ends in one of three ways: a board failure, the levels at once, or a wait with no payload for
// the caller to hold. A timeout of 0 makes it a plain poll, since equal levels are then answered
// directly. The client's word is compared unmasked, so it should be the word an earlier read
// returned.
Answer Device::handle(const protocol::WaitChangeRequest &request, Clock::time_point now) {
    Answer answer;
    uint32_t value = 0;
    if ((answer.status = readLevels(now, value)) != 0)
        return answer;
    if (value == request.levels && request.timeoutMs > 0) {
        answer.wait = std::chrono::milliseconds(std::min(request.timeoutMs, protocol::kMaxWaitMs));
        answer.waitLevels = request.levels;
        return answer;
    }
    answer.payload = protocol::encodeReply(protocol::WordReply{value});
    return answer;
}

Answer Device::handle(const protocol::DacGetRangeRequest &request, Clock::time_point) {
    if (!protocol::isChannel(request.channel))
        return Answer::failed(code::InvalidParameter);
    const Range &range = ranges_[static_cast<size_t>(request.channel)];
    return answered(protocol::encodeReply(protocol::RangeReply{range.low, range.high}));
}

Answer Device::handle(const protocol::DacOutputRequest &request, Clock::time_point) {
    if (!protocol::isOutputChannel(request.channel) || !std::isfinite(request.volts))
        return Answer::failed(code::InvalidParameter);
    if (board_)
        if (const uint32_t status = board_->output(request.channel, request.volts); status != 0)
            return Answer::failed(status);
    // The set value is kept as asked; the output is clamped to the range when
    // it is read, so a later range change applies to it too.
    if (request.channel == protocol::kAllChannels)
        setVolts_.fill(request.volts);
    else
        setVolts_[static_cast<size_t>(request.channel)] = request.volts;
    return {};
}

Answer Device::handle(const protocol::DacGetOutputRequest &request, Clock::time_point) {
    if (!protocol::isOutputChannel(request.channel))
        return Answer::failed(code::InvalidParameter);
    protocol::DacOutputsReply reply;
    reply.enabled = enabled_ ? 1 : 0;
    for (int ch = 0; ch < kChannelCount; ++ch)
        reply.volts[static_cast<size_t>(ch)] = drivenVolts(ch);
    return answered(protocol::encodeReply(reply));
}

Answer Device::handle(const protocol::DacEnableRequest &, Clock::time_point) {
    if (board_)
        if (const uint32_t status = board_->enableOutputs(); status != 0)
            return Answer::failed(status);
    enabled_ = true;
    return {};
}

Answer Device::handle(const protocol::DacDisableRequest &, Clock::time_point) {
    if (board_)
        if (const uint32_t status = board_->disableOutputs(); status != 0)
            return Answer::failed(status);
    enabled_ = false;
    return {};
}

Answer Device::handle(const protocol::DeviceNamesRequest &request, Clock::time_point) {
    if (request.index >= names_.size())
        return Answer::failed(code::InvalidParameter);
    protocol::NameReply reply;
    for (size_t i = 0; i < names_.size(); ++i)
        reply.named |= names_[i].empty() ? 0 : 1u << i;
    reply.name = names_[request.index];
    return answered(protocol::encodeReply(reply));
}

Answer Device::handle(const protocol::PingRequest &request, Clock::time_point) {
    return answered(protocol::encodeReply(protocol::EchoReply{request.bytes}));
}

// Also ends the pattern, so nextChange then reports no change of its own. The word is stored whole
// and trimmed to the lines in levels.
void Device::setStimulus(uint32_t word) {
    stimulus_ = word;
    inputs_ = InputMode::Static;
}

void Device::setRange(int channel, Range range) {
    // A channel wired to a DAC reports the range its attributes give.
    if (board_ && board_->mapsChannel(channel))
        return;
    ranges_[static_cast<size_t>(channel)] = range;
}

bool Device::channelOnBoard(int channel) const {
    return board_ && board_->mapsChannel(channel);
}

nlohmann::json Device::state(Clock::time_point now) const {
    nlohmann::json dac = nlohmann::json::array();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const auto i = static_cast<size_t>(ch);
        dac.push_back({{"channel", ch},
                       {"low", ranges_[i].low},
                       {"high", ranges_[i].high},
                       {"set", setVolts_[i]},
                       {"output", effectiveVolts(ch)}});
    }
    return {{"serial", serial_},
            {"port", port_},
            {"direction", direction_},
            {"latch", latch_},
            {"levels", levels(now)},
            {"inputs", inputs_ == InputMode::Pattern ? "pattern" : "static"},
            {"stimulus", stimulus_},
            {"enabled", enabled_},
            {"dac", dac},
            {"sessions", sessions_},
            {"session_limit", sessionLimit_}};
}

Answer Device::handle(const protocol::PulseRequest &request, Clock::time_point now) {
    if (!failsafe_)
        return Answer::failed(code::InvalidFunction);
    const uint32_t mask = request.mask & kLineMask;
    const bool fits = mask != 0 && (mask & direction_) == 0 &&
                      request.lengthMs >= protocol::kMinPulseMs &&
                      request.lengthMs <= protocol::kMaxPulseMs;
    if (!fits)
        return Answer::failed(code::InvalidParameter);
    if (const uint32_t status = failsafe_->pulse(mask, request.levels,
                                                 std::chrono::milliseconds(request.lengthMs), now);
        status != 0)
        return Answer::failed(status);
    return {};
}

Answer Device::handle(const protocol::WatchdogStatusRequest &, Clock::time_point now) {
    if (!failsafe_)
        return Answer::failed(code::InvalidFunction);
    const WatchdogStatus s = failsafe_->watchdogStatus(now);
    return answered(protocol::encodeReply(
        protocol::WatchdogReply{s.timeoutMs, s.armed, s.tripped, s.trips, s.sinceFeedMs}));
}

Answer Device::handle(const protocol::WatchdogClearRequest &, Clock::time_point) {
    if (!failsafe_)
        return Answer::failed(code::InvalidFunction);
    failsafe_->clearWatchdog();
    return {};
}

// Ranges, stimulus, input mode and sessions are not part of it.
SavedState Device::saved() const {
    return {direction_, latch_, setVolts_, enabled_};
}

// Writes the members directly and sends nothing to the board. Both words are trimmed again because
// the state comes from outside the class.
void Device::restore(const SavedState &state) {
    direction_ = state.direction & kLineMask;
    latch_ = state.latch & kLineMask;
    setVolts_ = state.volts;
    enabled_ = state.enabled;
}

// Calls the handler without serve, so injected faults do not touch pulses or their ends. The
// handler ignores the time, which is why an empty one will do.
uint32_t Device::setLines(uint32_t mask, uint32_t levels) {
    return handle(protocol::WriteMaskedRequest{mask, levels}, Clock::time_point{}).status;
}

uint32_t Device::rollBack(const SavedState &before) {
    uint32_t status = 0;
    if (before.latch != latch_ || before.direction != direction_)
        status = handle(protocol::ConfigureRequest{before.latch, before.direction}, {}).status;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const double volts = before.volts[static_cast<size_t>(ch)];
        if (volts != setVolts_[static_cast<size_t>(ch)])
            if (const uint32_t s = handle(protocol::DacOutputRequest{ch, volts}, {}).status;
                status == 0)
                status = s;
    }
    return status;
}

uint32_t Device::applySafe(uint32_t latch,
                           const std::array<std::optional<double>, kChannelCount> &volts,
                           bool disable) {
    const bool wasEnabled = enabled_;
    if (disable && enabled_)
        if (const uint32_t status = handle(protocol::DacDisableRequest{}, {}).status; status != 0)
            return status;
    if (board_) {
        if (const uint32_t status = board_->applySafe(latch & kLineMask, volts); status != 0) {
            if (wasEnabled && !enabled_)
                handle(protocol::DacEnableRequest{}, {});
            return status;
        }
    }
    latch_ = latch & kLineMask;
    for (size_t i = 0; i < volts.size(); ++i)
        if (volts[i])
            setVolts_[i] = *volts[i];
    return 0;
}

} // namespace olvane::device
