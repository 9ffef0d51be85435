// One device, emulated or on a board: its lines, analog outputs and fault
// hooks, and the answer it gives to each decoded request. Lines and channels
// a board maps go to the board; the rest are emulated. No sockets here; the
// connection code asks this class what to answer and when.
#pragma once

#include "core/Answer.h"
#include "core/DeviceDoor.h"
#include "failsafe/SavedState.h"
#include "model/DeviceModel.h"
#include "protocol/Frame.h"
#include "protocol/Names.h"
#include "protocol/Version.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace olvane::device {

constexpr std::string_view kModel = "OLV-DIO16-DA4";
// The firmware is the project's version, which the packages carry too.
constexpr uint32_t kFirmware = kProjectFirmware;
// What a device started with --legacy reports: the firmware before the masked
// write and the wait for a change; it refuses every op after it.
constexpr uint32_t kLegacyFirmware = protocol::kFirmware1_0;
// The walking bit of the pattern stimulus moves on this often.
constexpr std::chrono::milliseconds kPatternStep{500};

std::array<Range, kChannelCount> defaultRanges();

class Board;
class DeviceFailsafe;

enum class InputMode { Static, Pattern };

class Device final : public RequestServer {
public:
    using Clock = std::chrono::steady_clock;

    Device(std::string serial, uint16_t port, std::array<Range, kChannelCount> ranges,
           InputMode inputs, uint16_t sessionLimit, Clock::time_point start);

    const std::string &serial() const { return serial_; }
    uint16_t port() const { return port_; }
    uint16_t sessionLimit() const { return sessionLimit_; }
    int sessions() const { return sessions_; }
    void addSession() { ++sessions_; }
    void removeSession() { --sessions_; }

    protocol::Identity identity() const;

    // Mapped lines and channels go to the board from now on; the rest stay
    // emulated.
    void attach(std::shared_ptr<Board> board) { board_ = std::move(board); }

    // Serves one decoded request. HELLO answers the identity; who may open a
    // session is the core's to say.
    Answer serve(const protocol::Request &request, Clock::time_point now) override;

    uint32_t levels(Clock::time_point now) const;
    // The levels a DIO_READ_ALL answers, mapped lines read from the board:
    // 0, or the status to answer with.
    uint32_t readLevels(Clock::time_point now, uint32_t &value);
    // When the emulated inputs change next by themselves (the pattern's next
    // step); time_point::max() when they only change on request.
    Clock::time_point nextChange(Clock::time_point now) const;
    uint32_t latch() const { return latch_; }
    uint32_t direction() const { return direction_; }
    double effectiveVolts(int channel) const;
    // What the channel drives while the outputs are enabled: its set volts
    // clamped to its range.
    double drivenVolts(int channel) const;
    // The volts a channel was last set to, as asked (before the range clamps it).
    double setVolts(int channel) const { return setVolts_[static_cast<size_t>(channel)]; }
    bool outputsEnabled() const { return enabled_; }

    // The names DEVICE_NAMES serves, by its index (lines, then channels);
    // checked by the options.
    void setNames(const std::array<std::string, protocol::kNameCount> &names) { names_ = names; }

    // Control settings.
    void setStimulus(uint32_t word);
    // A range checked by parseChannelRange.
    void setRange(int channel, Range range);
    // True when the channel is a real DAC output, whose range is its own.
    bool channelOnBoard(int channel) const;

    nlohmann::json state(Clock::time_point now) const;

    // What a state file keeps of the device, and the device set to one (the
    // start state; the board is set by the caller).
    SavedState saved() const;
    void restore(const SavedState &state);
    // Where the watchdog's and the pulses' requests go; without one they are
    // answered as unknown operations.
    void attachFailsafe(DeviceFailsafe *failsafe) { failsafe_ = failsafe; }
    // Sets the masked lines' latch as DIO_WRITE_MASKED does (a pulse and its
    // end): 0 or the board's status.
    uint32_t setLines(uint32_t mask, uint32_t levels);
    // Puts back the latches, directions and set volts of `before` (a batch
    // that failed half way; enable stays as it is): 0 or the first status of
    // the board.
    uint32_t rollBack(const SavedState &before);
    // A watchdog trip: the outputs disabled first when `disable`, then
    // `latch` and the channels `volts` gives, all or nothing; 0 or the
    // board's status.
    uint32_t applySafe(uint32_t latch,
                       const std::array<std::optional<double>, kChannelCount> &volts, bool disable);

private:
    // One handler per operation, picked by the request's type.
    Answer handle(const protocol::UnknownRequest &, Clock::time_point);
    Answer handle(const protocol::HelloRequest &, Clock::time_point);
    Answer handle(const protocol::ReadDirectionRequest &, Clock::time_point);
    Answer handle(const protocol::ReadLatchRequest &, Clock::time_point);
    Answer handle(const protocol::ReadAllRequest &, Clock::time_point now);
    Answer handle(const protocol::WriteAllRequest &request, Clock::time_point);
    Answer handle(const protocol::ConfigureRequest &request, Clock::time_point);
    Answer handle(const protocol::ConfigureMaskedRequest &request, Clock::time_point);
    Answer handle(const protocol::WriteMaskedRequest &request, Clock::time_point);
    Answer handle(const protocol::WriteOutputsRequest &request, Clock::time_point);
    Answer handle(const protocol::WaitChangeRequest &request, Clock::time_point now);
    Answer handle(const protocol::DacGetRangeRequest &request, Clock::time_point);
    Answer handle(const protocol::DacOutputRequest &request, Clock::time_point);
    Answer handle(const protocol::DacGetOutputRequest &request, Clock::time_point);
    Answer handle(const protocol::DacEnableRequest &, Clock::time_point);
    Answer handle(const protocol::DacDisableRequest &, Clock::time_point);
    Answer handle(const protocol::DeviceNamesRequest &request, Clock::time_point);
    Answer handle(const protocol::PingRequest &request, Clock::time_point);
    // The watchdog's and the pulses' requests go to the fail-safe part.
    Answer handle(const protocol::PulseRequest &request, Clock::time_point now);
    Answer handle(const protocol::WatchdogStatusRequest &, Clock::time_point now);
    Answer handle(const protocol::WatchdogClearRequest &, Clock::time_point);
    // The session that asked follows the change stream (Connection); the
    // device itself only says yes.
    Answer handle(const protocol::StateSubscribeRequest &, Clock::time_point) { return {}; }
    Answer handle(const protocol::StateAckRequest &, Clock::time_point) { return {}; }

    std::string serial_;
    uint16_t port_;
    uint16_t sessionLimit_;
    int sessions_ = 0;
    Clock::time_point start_;

    uint32_t direction_ = kLineMask; // power-up: every line an input
    uint32_t latch_ = 0;
    uint32_t stimulus_ = 0;
    InputMode inputs_;

    std::array<Range, kChannelCount> ranges_;
    std::array<double, kChannelCount> setVolts_{};
    bool enabled_ = false;
    std::array<std::string, protocol::kNameCount> names_;

    std::shared_ptr<Board> board_;
    DeviceFailsafe *failsafe_ = nullptr;
};

} // namespace olvane::device
