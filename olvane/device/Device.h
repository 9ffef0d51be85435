// One emulated device: its lines, analog outputs and injected faults, and the
// answer it gives to each request. No sockets here; the connection code asks
// this class what to answer and when.
#pragma once

#include "DeviceModel.h"
#include "protocol/Frame.h"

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
constexpr uint32_t kFirmware = 1 << 16 | 1 << 8 | 0; // 1.1.0: masked write, wait for a change
// What a device started with --legacy reports: the firmware before those two.
constexpr uint32_t kLegacyFirmware = 1 << 16 | 0 << 8 | 0;
// The walking bit of the pattern stimulus moves on this often.
constexpr std::chrono::milliseconds kPatternStep{500};

std::array<Range, kDacChannels> defaultRanges();

class Board;

enum class InputMode { Static, Pattern };

struct Answer {
    uint32_t status = 0;
    std::vector<uint8_t> payload;
    // A DIO_WAIT_CHANGE whose levels still equal the client's word: no reply
    // yet; it goes when the levels differ from waitLevels or after wait.
    std::chrono::milliseconds wait{0};
    uint32_t waitLevels = 0;
};

class Device {
public:
    using Clock = std::chrono::steady_clock;

    Device(std::string serial, uint16_t port, std::array<Range, kDacChannels> ranges,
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

    // Serves one request other than HELLO whose payload size has been checked:
    // an injected fault first, then the operation.
    Answer serve(uint8_t op, std::span<const uint8_t> payload, Clock::time_point now);
    // Takes one use of an injected fault for `op`, if any.
    std::optional<uint32_t> takeFault(uint8_t op);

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

    // Control settings.
    void setStimulus(uint32_t word);
    // A range checked by parseChannelRange.
    void setRange(int channel, Range range);
    // True when the channel is a real DAC output, whose range is its own.
    bool channelOnBoard(int channel) const;
    // code 0 clears the fault; count < 0 means every call from now on.
    void setFault(uint8_t op, uint32_t code, int count);
    void setDelay(std::optional<uint8_t> op, std::chrono::milliseconds delay);
    std::chrono::milliseconds delay(uint8_t op) const;
    bool stalled = false;
    bool garbage = false;
    bool discovery = true;
    // Answers the operations newer than kLegacyFirmware with status 1, as an
    // older device does.
    bool legacy = false;

    nlohmann::json state(Clock::time_point now) const;

private:
    struct Fault {
        uint8_t op;
        uint32_t code;
        int remaining; // < 0: unlimited
    };

    Answer writeMasked(uint32_t mask, uint32_t data);
    Answer waitChange(uint32_t expected, uint32_t timeoutMs, Clock::time_point now);
    Answer dacGetRange(int32_t channel);
    Answer dacOutput(int32_t channel, double volts);

    std::string serial_;
    uint16_t port_;
    uint16_t sessionLimit_;
    int sessions_ = 0;
    Clock::time_point start_;

    uint32_t direction_ = kLineMask; // power-up: every line an input
    uint32_t latch_ = 0;
    uint32_t stimulus_ = 0;
    InputMode inputs_;

    std::array<Range, kDacChannels> ranges_;
    std::array<double, kDacChannels> setVolts_{};
    bool enabled_ = false;

    std::shared_ptr<Board> board_;
    std::vector<Fault> faults_;
    std::vector<std::pair<std::optional<uint8_t>, std::chrono::milliseconds>> delays_;
};

} // namespace olvane::device
