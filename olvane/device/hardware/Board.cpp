#include "hardware/Board.h"

#ifdef OLVANE_HAVE_GPIOD
#include "hardware/GpiodLineSet.h"
#endif

#include <stdexcept>
#include <vector>

namespace olvane::device {

Board::Board(std::unique_ptr<GpioLines> lines, std::unique_ptr<IioDac> dac)
    : lines_(std::move(lines)), dac_(std::move(dac)) {}

void Board::applyRanges(std::array<Range, kChannelCount> &ranges) const {
    for (size_t i = 0; dac_ && i < dac_->size(); ++i)
        ranges[i] = dac_->range(i);
}

uint32_t Board::configureLines(uint32_t latch, uint32_t direction) {
    return lines_ ? lines_->configure(latch, direction) : 0;
}

uint32_t Board::writeLines(uint32_t latch) {
    return lines_ ? lines_->write(latch) : 0;
}

uint32_t Board::readLines(uint32_t &levels) {
    return lines_ ? lines_->read(levels) : 0;
}

int Board::lineEventDescriptor() const {
    return lines_ ? lines_->eventDescriptor() : -1;
}

bool Board::takeLineEvents() {
    return lines_ && lines_->takeEvents();
}

bool Board::mapsChannel(int channel) const {
    return dac_ && channel >= 0 && static_cast<size_t>(channel) < dac_->size();
}

uint32_t Board::output(int channel, double volts) {
    if (channel == protocol::kAllChannels)
        return dac_ ? dac_->outputAll(volts) : 0;
    return mapsChannel(channel) ? dac_->output(static_cast<size_t>(channel), volts) : 0;
}

uint32_t Board::enableOutputs() {
    return dac_ ? dac_->enable() : 0;
}

uint32_t Board::disableOutputs() {
    return dac_ ? dac_->disable() : 0;
}

uint32_t Board::start(uint32_t latch, uint32_t direction,
                      const std::array<double, kChannelCount> &volts, bool enabled) {
    if (const uint32_t status = configureLines(latch, direction); status != 0)
        return status;
    for (size_t i = 0; dac_ && i < dac_->size(); ++i)
        if (const uint32_t status = dac_->output(i, volts[i]); status != 0)
            return status;
    return enabled ? enableOutputs() : 0;
}

uint32_t Board::applySafe(uint32_t latch,
                          const std::array<std::optional<double>, kChannelCount> &volts) {
    const uint32_t before = lines_ ? lines_->latch() : 0;
    if (const uint32_t status = writeLines(latch); status != 0)
        return status;
    std::vector<std::optional<double>> channels;
    for (size_t i = 0; dac_ && i < dac_->size(); ++i)
        channels.push_back(volts[i]);
    if (const uint32_t status = dac_ ? dac_->outputs(channels) : 0; status != 0) {
        writeLines(before);
        return status;
    }
    return 0;
}

std::shared_ptr<Board> openBoard(const HardwareOptions &options, const FailureReport &report) {
    if (!options.any())
        return nullptr;
    std::unique_ptr<GpioLines> lines;
    if (!options.gpioChip.empty()) {
#ifdef OLVANE_HAVE_GPIOD
        lines = std::make_unique<GpioLines>(
            std::make_unique<GpiodLineSet>(options.gpioChip, options.gpioLines), report);
#else
        throw std::runtime_error("this olvane-device was built without libgpiod: no --gpio-chip");
#endif
    }
    std::unique_ptr<IioDac> dac;
    if (!options.iioDevice.empty()) {
        dac = std::make_unique<IioDac>(options.sysfsRoot, options.iioDevice, options.iioChannels,
                                       options.iioRawMax, report);
    }
    return std::make_shared<Board>(std::move(lines), std::move(dac));
}

} // namespace olvane::device
