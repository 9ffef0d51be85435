#include "Device.h"

#include "Board.h"
#include "RequestArguments.h"

#include <algorithm>
#include <cmath>

namespace olvane::device {

using protocol::Op;

std::array<Range, kDacChannels> defaultRanges() {
    return {{{-10.0, 10.0}, {0.0, 5.0}, {0.0, 10.0}, {-5.0, 5.0}}};
}

Device::Device(std::string serial, uint16_t port, std::array<Range, kDacChannels> ranges,
               InputMode inputs, uint16_t sessionLimit, Clock::time_point start)
    : serial_(std::move(serial)), port_(port), sessionLimit_(sessionLimit), start_(start),
      inputs_(inputs), ranges_(ranges) {}

protocol::Identity Device::identity() const {
    return {serial_, std::string(kModel), legacy ? kLegacyFirmware : kFirmware, sessionLimit_,
            static_cast<uint16_t>(sessions_)};
}

uint32_t Device::levels(Clock::time_point now) const {
    uint32_t inputs = stimulus_;
    if (inputs_ == InputMode::Pattern) {
        const auto step = (now - start_) / kPatternStep;
        inputs = 1u << (step % 16);
    }
    return ((latch_ & ~direction_) | (inputs & direction_)) & kLineMask;
}

uint32_t Device::readLevels(Clock::time_point now, uint32_t &value) {
    value = levels(now);
    return board_ ? board_->readLines(value) : 0;
}

Device::Clock::time_point Device::nextChange(Clock::time_point now) const {
    if (inputs_ != InputMode::Pattern)
        return Clock::time_point::max();
    return start_ + ((now - start_) / kPatternStep + 1) * kPatternStep;
}

double Device::effectiveVolts(int channel) const {
    if (!enabled_)
        return 0.0;
    const Range &r = ranges_[static_cast<size_t>(channel)];
    return std::clamp(setVolts_[static_cast<size_t>(channel)], r.low, r.high);
}

std::optional<uint32_t> Device::takeFault(uint8_t op) {
    auto it =
        std::find_if(faults_.begin(), faults_.end(), [op](const Fault &f) { return f.op == op; });
    if (it == faults_.end())
        return std::nullopt;
    const uint32_t code = it->code;
    if (it->remaining > 0 && --it->remaining == 0)
        faults_.erase(it);
    return code;
}

Answer Device::serve(uint8_t op, std::span<const uint8_t> payload, Clock::time_point now) {
    Answer answer;
    const RequestArguments args = decodeArguments(op, payload);
    const uint32_t word = args.data;
    const uint32_t dir = args.direction;
    const bool newer = op == static_cast<uint8_t>(Op::DioWriteMasked) ||
                       op == static_cast<uint8_t>(Op::DioWaitChange);
    if (!protocol::isKnownOp(op) || (legacy && newer)) {
        answer.status = code::InvalidFunction;
        return answer;
    }
    if (auto fault = takeFault(op)) {
        answer.status = *fault;
        return answer;
    }
    switch (static_cast<Op>(op)) {
    case Op::DioReadDirection:
        protocol::putU32(answer.payload, direction_);
        break;
    case Op::DioReadAll: {
        uint32_t value = 0;
        if ((answer.status = readLevels(now, value)) != 0)
            return answer;
        protocol::putU32(answer.payload, value);
        break;
    }
    case Op::DioWriteMasked:
        return writeMasked(args.mask, args.data);
    case Op::DioWaitChange:
        return waitChange(args.data, args.timeoutMs, now);
    case Op::DioWriteAll:
        if (board_ && (answer.status = board_->writeLines(word & kLineMask)) != 0)
            return answer;
        latch_ = word & kLineMask;
        break;
    case Op::DioConfigure:
        if (board_ &&
            (answer.status = board_->configureLines(word & kLineMask, dir & kLineMask)) != 0)
            return answer;
        latch_ = word & kLineMask;
        direction_ = dir & kLineMask;
        break;
    case Op::DacGetRange:
        return dacGetRange(args.channel);
    case Op::DacOutputV:
        return dacOutput(args.channel, args.volts);
    case Op::DacEnable:
        if (board_ && (answer.status = board_->enableOutputs()) != 0)
            return answer;
        enabled_ = true;
        break;
    case Op::Ping:
        answer.payload.assign(payload.begin(), payload.end());
        break;
    case Op::Hello: // answered by the connection, which owns the handshake
        break;
    }
    return answer;
}

Answer Device::writeMasked(uint32_t mask, uint32_t data) {
    Answer answer;
    // One request on the one device thread: no other write can come between
    // the read of the latch and the write of the new one.
    const uint32_t latch = ((latch_ & ~mask) | (data & mask)) & kLineMask;
    if (board_ && (answer.status = board_->writeLines(latch)) != 0)
        return answer;
    latch_ = latch;
    return answer;
}

Answer Device::waitChange(uint32_t expected, uint32_t timeoutMs, Clock::time_point now) {
    Answer answer;
    uint32_t value = 0;
    if ((answer.status = readLevels(now, value)) != 0)
        return answer;
    if (value == expected && timeoutMs > 0) {
        answer.wait = std::chrono::milliseconds(std::min(timeoutMs, protocol::kMaxWaitMs));
        answer.waitLevels = expected;
        return answer;
    }
    protocol::putU32(answer.payload, value);
    return answer;
}

Answer Device::dacGetRange(int32_t channel) {
    Answer answer;
    if (channel < 0 || channel >= kDacChannels) {
        answer.status = code::InvalidParameter;
        return answer;
    }
    protocol::putF64(answer.payload, ranges_[static_cast<size_t>(channel)].low);
    protocol::putF64(answer.payload, ranges_[static_cast<size_t>(channel)].high);
    return answer;
}

Answer Device::dacOutput(int32_t channel, double volts) {
    Answer answer;
    if (channel < -1 || channel >= kDacChannels || !std::isfinite(volts)) {
        answer.status = code::InvalidParameter;
        return answer;
    }
    if (board_ && (answer.status = board_->output(channel, volts)) != 0)
        return answer;
    // The set value is kept as asked; the output is clamped to the range when
    // it is read, so a later range change applies to it too.
    if (channel == -1)
        setVolts_.fill(volts);
    else
        setVolts_[static_cast<size_t>(channel)] = volts;
    return answer;
}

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

void Device::setFault(uint8_t op, uint32_t code, int count) {
    std::erase_if(faults_, [op](const Fault &f) { return f.op == op; });
    if (code != 0 && count != 0)
        faults_.push_back({op, code, count});
}

void Device::setDelay(std::optional<uint8_t> op, std::chrono::milliseconds delay) {
    // No op means every operation, unknown ones included.
    std::erase_if(delays_, [op](const auto &d) { return !op || d.first == *op; });
    if (delay.count() > 0)
        delays_.emplace_back(op, delay);
}

std::chrono::milliseconds Device::delay(uint8_t op) const {
    for (const auto &[code, ms] : delays_)
        if (!code || *code == op)
            return ms;
    return std::chrono::milliseconds{0};
}

nlohmann::json Device::state(Clock::time_point now) const {
    nlohmann::json dac = nlohmann::json::array();
    for (int ch = 0; ch < kDacChannels; ++ch) {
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
            {"session_limit", sessionLimit_},
            {"discovery", discovery},
            {"stalled", stalled},
            {"garbage", garbage}};
}

} // namespace olvane::device
