// The hardware one device maps: GPIO lines, IIO DAC channels, or both.
#pragma once

#include "Device.h"
#include "GpioLines.h"
#include "Hardware.h"
#include "HardwareOptions.h"
#include "IioDac.h"

#include <memory>

namespace olvane::emulator {

class Board : public Hardware {
public:
    Board(std::unique_ptr<GpioLines> lines, std::unique_ptr<IioDac> dac);

    // Ranges of the mapped channels replace those in `ranges`.
    void applyRanges(std::array<Range, kDacChannels> &ranges) const;

    uint32_t configureLines(uint32_t latch, uint32_t direction) override;
    uint32_t writeLines(uint32_t latch) override;
    uint32_t readLines(uint32_t &levels) override;
    bool mapsChannel(int channel) const override;
    uint32_t output(int channel, double volts) override;
    uint32_t enableOutputs() override;

private:
    std::unique_ptr<GpioLines> lines_;
    std::unique_ptr<IioDac> dac_;
};

// The board the options name, or nothing when they name none. Throws
// std::runtime_error when a chip, line, device or attribute cannot be used.
std::shared_ptr<Board> openBoard(const HardwareOptions &options);

} // namespace olvane::emulator
