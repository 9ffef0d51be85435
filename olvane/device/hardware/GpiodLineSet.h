// Chip lines through the GPIO character device (libgpiod 1.6).
#pragma once

#include "hardware/LineSet.h"

#include <string>
#include <vector>

struct gpiod_chip;
struct gpiod_line;

namespace olvane::device {

class GpiodLineSet : public LineSet {
public:
    // Opens `chip` (gpiochipN, a /dev path or the chip's label) and requests
    // each offset as an input watched for edges. An edge request cannot change
    // its direction in place, so a direction change releases the line and
    // requests it again. Throws std::runtime_error saying which chip or
    // line failed and why (another consumer holds it, no such line, ...).
    GpiodLineSet(const std::string &chip, const std::vector<unsigned> &offsets);
    ~GpiodLineSet() override;
    GpiodLineSet(const GpiodLineSet &) = delete;
    GpiodLineSet &operator=(const GpiodLineSet &) = delete;

    size_t size() const override { return lines_.size(); }
    int requestInput(size_t line) override;
    int requestOutput(size_t line, bool value) override;
    int set(size_t line, bool value) override;
    int get(size_t line, bool &value) override;
    int eventDescriptor(size_t line) const override;
    int drainEvents(size_t line) override;
    // "gpiochip0:17 (device line 3)"
    std::string describe(size_t line) const override;

private:
    gpiod_chip *chip_ = nullptr;
    std::vector<gpiod_line *> lines_;
    std::vector<bool> inputs_; // requested for edge events
};

} // namespace olvane::device
