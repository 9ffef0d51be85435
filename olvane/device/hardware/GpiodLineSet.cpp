#include "hardware/GpiodLineSet.h"

#include <gpiod.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace olvane::device {

namespace {

constexpr const char *kConsumer = "olvane-device";

int lastError() {
    return errno != 0 ? errno : EIO;
}

// How many edges one read takes off a line's queue.
constexpr unsigned kEdgesPerRead = 16;

} // namespace

GpiodLineSet::GpiodLineSet(const std::string &chip, const std::vector<unsigned> &offsets) {
    chip_ = gpiod_chip_open_lookup(chip.c_str());
    if (chip_ == nullptr)
        throw std::runtime_error("cannot open GPIO chip '" + chip + "': " + std::strerror(errno));
    const std::string name = gpiod_chip_name(chip_);
    for (const unsigned offset : offsets) {
        const std::string which = "line " + std::to_string(offset) + " of " + name;
        if (offset >= gpiod_chip_num_lines(chip_)) {
            const std::string count = std::to_string(gpiod_chip_num_lines(chip_));
            gpiod_chip_close(chip_);
            throw std::runtime_error(name + " has no line " + std::to_string(offset) + " (it has " +
                                     count + ")");
        }
        gpiod_line *line = gpiod_chip_get_line(chip_, offset);
        std::string reason;
        if (line == nullptr) {
            reason = std::strerror(errno);
        } else if (gpiod_line_is_used(line)) {
            const char *holder = gpiod_line_consumer(line);
            reason = std::string("used by ") + (holder != nullptr ? holder : "another consumer");
        } else if (gpiod_line_request_both_edges_events(line, kConsumer) != 0) {
            reason = std::strerror(errno);
        }
        if (!reason.empty()) {
            // Closing the chip releases the lines requested so far.
            gpiod_chip_close(chip_);
            throw std::runtime_error("cannot request " + which + ": " + reason);
        }
        lines_.push_back(line);
        inputs_.push_back(true);
    }
}

GpiodLineSet::~GpiodLineSet() {
    gpiod_chip_close(chip_);
}

int GpiodLineSet::requestInput(size_t index) {
    gpiod_line *line = lines_[index];
    if (inputs_[index])
        return 0;
    gpiod_line_release(line);
    errno = 0;
    if (gpiod_line_request_both_edges_events(line, kConsumer) != 0)
        return lastError();
    inputs_[index] = true;
    return 0;
}

int GpiodLineSet::requestOutput(size_t index, bool value) {
    gpiod_line *line = lines_[index];
    if (!inputs_[index]) {
        errno = 0;
        return gpiod_line_set_value(line, value ? 1 : 0) == 0 ? 0 : lastError();
    }
    gpiod_line_release(line);
    inputs_[index] = false;
    errno = 0;
    return gpiod_line_request_output(line, kConsumer, value ? 1 : 0) == 0 ? 0 : lastError();
}

int GpiodLineSet::set(size_t index, bool value) {
    errno = 0;
    return gpiod_line_set_value(lines_[index], value ? 1 : 0) == 0 ? 0 : lastError();
}

int GpiodLineSet::get(size_t index, bool &value) {
    errno = 0;
    const int level = gpiod_line_get_value(lines_[index]);
    if (level < 0)
        return lastError();
    value = level != 0;
    return 0;
}

std::string GpiodLineSet::describe(size_t index) const {
    return std::string(gpiod_chip_name(chip_)) + ":" +
           std::to_string(gpiod_line_offset(lines_[index])) + " (device line " +
           std::to_string(index) + ")";
}

int GpiodLineSet::eventDescriptor(size_t index) const {
    return inputs_[index] ? gpiod_line_event_get_fd(lines_[index]) : -1;
}

int GpiodLineSet::drainEvents(size_t index) {
    gpiod_line *line = lines_[index];
    const timespec now{0, 0};
    std::array<gpiod_line_event, kEdgesPerRead> edges{};
    for (;;) {
        errno = 0;
        const int waiting = gpiod_line_event_wait(line, &now);
        if (waiting == 0)
            return 0;
        if (waiting < 0 || gpiod_line_event_read_multiple(line, edges.data(), kEdgesPerRead) < 0)
            return lastError();
    }
}

} // namespace olvane::device
