// The hardware one device maps: GPIO lines, IIO DAC channels, or both.
#pragma once

#include "hardware/GpioLines.h"
#include "hardware/HardwareOptions.h"
#include "hardware/IioDac.h"
#include "model/DeviceModel.h"

#include <array>
#include <memory>
#include <optional>

namespace olvane::device {

// Every call returns 0 or the device status code to answer with; on a
// non-zero code nothing of the request took effect. What the board does not
// map is left alone and answers 0.
class Board {
public:
    Board(std::unique_ptr<GpioLines> lines, std::unique_ptr<IioDac> dac);

    // Ranges of the mapped channels replace those in `ranges`.
    void applyRanges(std::array<Range, kChannelCount> &ranges) const;

    // Words are 16-bit line words: bit i is device line i, 1 = input.
    uint32_t configureLines(uint32_t latch, uint32_t direction);
    uint32_t writeLines(uint32_t latch);
    // Replaces the bits of the mapped input lines in `levels` with what the
    // lines read; output lines keep their latch bit.
    uint32_t readLines(uint32_t &levels);
    // Readable while an edge waits on a mapped input line; -1 without lines.
    int lineEventDescriptor() const;
    // Takes the waiting edges; true when the levels may have changed.
    bool takeLineEvents();

    bool mapsChannel(int channel) const;
    // Channel -1 means every channel; unmapped channels are left alone.
    uint32_t output(int channel, double volts);
    uint32_t enableOutputs();
    // Powers the mapped channels down; their set volts wait for the next enable.
    uint32_t disableOutputs();

    // The service's start state, before any client: a line that starts as an
    // output is requested as one with its level in the same step, so it never
    // shows another level first; each mapped channel takes its volts while
    // still powered down, then the outputs are enabled when `enabled`. Stops
    // at the first failure and returns its status.
    uint32_t start(uint32_t latch, uint32_t direction,
                   const std::array<double, kChannelCount> &volts, bool enabled);
    // A watchdog trip's safe values, all or nothing: `latch` for the output
    // lines, and the channels given volts (the others hold theirs).
    uint32_t applySafe(uint32_t latch,
                       const std::array<std::optional<double>, kChannelCount> &volts);

private:
    std::unique_ptr<GpioLines> lines_;
    std::unique_ptr<IioDac> dac_;
};

// The board the options name, or nothing when they name none. Throws
// std::runtime_error when a chip, line, device or attribute cannot be used.
// Failures while serving go to `report`.
std::shared_ptr<Board> openBoard(const HardwareOptions &options, const FailureReport &report = {});

} // namespace olvane::device
