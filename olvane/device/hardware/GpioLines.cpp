#include "hardware/GpioLines.h"

#include "hardware/Status.h"

#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>

namespace olvane::device {

GpioLines::GpioLines(std::unique_ptr<LineSet> lines, FailureReport report)
    : lines_(std::move(lines)), mask_(static_cast<uint32_t>((1u << lines_->size()) - 1)),
      direction_(mask_), events_(::epoll_create1(EPOLL_CLOEXEC)), report_(std::move(report)) {
    watched_.fill(-1);
    watchInputs();
}

GpioLines::~GpioLines() {
    if (events_ >= 0)
        ::close(events_);
}

void GpioLines::watchInputs() {
    if (events_ < 0)
        return;
    // A released request may have left its number to a new one: drop every
    // old entry before adding the new ones, errors ignored (a closed
    // descriptor has left the set by itself).
    for (int &fd : watched_) {
        if (fd >= 0) {
            ::epoll_ctl(events_, EPOLL_CTL_DEL, fd, nullptr);
            fd = -1;
        }
    }
    for (size_t line = 0; line < lines_->size(); ++line) {
        const int fd = lines_->eventDescriptor(line);
        if (fd < 0)
            continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<uint32_t>(line);
        if (::epoll_ctl(events_, EPOLL_CTL_ADD, fd, &event) == 0)
            watched_[line] = fd;
    }
}

bool GpioLines::takeEvents() {
    if (events_ < 0)
        return false;
    std::array<epoll_event, kMaxLines> ready{};
    const int count = ::epoll_wait(events_, ready.data(), static_cast<int>(ready.size()), 0);
    for (int i = 0; i < count; ++i) {
        // A line that fails to drain stays readable and is read again on the
        // next call; the levels are read from the line either way.
        const size_t line = ready[static_cast<size_t>(i)].data.u32;
        checked(line, lines_->drainEvents(line));
    }
    return count > 0;
}

int GpioLines::checked(size_t line, int error) const {
    if (error != 0 && report_)
        report_("line=" + lines_->describe(line), std::strerror(error));
    return error;
}

int GpioLines::apply(const Step &step) {
    switch (step.kind) {
    case Step::Value:
        return checked(step.line, lines_->set(step.line, step.value));
    case Step::Output:
        return checked(step.line, lines_->requestOutput(step.line, step.value));
    case Step::Input:
        return checked(step.line, lines_->requestInput(step.line));
    }
    return 0;
}

uint32_t GpioLines::applyAll(const Step *steps, const Step *undo, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (const int error = apply(steps[i]); error != 0) {
            // Best effort: a line that fails to go back as well is reported
            // by the next call on it.
            while (i-- > 0)
                apply(undo[i]);
            return statusForErrno(error);
        }
    }
    return 0;
}

uint32_t GpioLines::configure(uint32_t latch, uint32_t direction) {
    latch &= mask_;
    direction &= mask_;
    std::array<Step, kMaxLines> steps{};
    std::array<Step, kMaxLines> undo{};
    size_t count = 0;
    // The latch of lines that stay outputs first, then the direction changes,
    // as the device applies DIO_CONFIGURE.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t line = 0; line < lines_->size(); ++line) {
            const uint32_t bit = 1u << line;
            const bool wasInput = (direction_ & bit) != 0;
            const bool isInput = (direction & bit) != 0;
            const bool oldValue = (latch_ & bit) != 0;
            const bool newValue = (latch & bit) != 0;
            if (pass == 0 && !wasInput && !isInput && oldValue != newValue) {
                steps[count] = {Step::Value, line, newValue};
                undo[count++] = {Step::Value, line, oldValue};
            } else if (pass == 1 && wasInput && !isInput) {
                steps[count] = {Step::Output, line, newValue};
                undo[count++] = {Step::Input, line, false};
            } else if (pass == 1 && !wasInput && isInput) {
                steps[count] = {Step::Input, line, false};
                undo[count++] = {Step::Output, line, oldValue};
            }
        }
    }
    const uint32_t status = applyAll(steps.data(), undo.data(), count);
    watchInputs(); // after the undo too: it requests lines again
    if (status != 0)
        return status;
    latch_ = latch;
    direction_ = direction;
    return 0;
}

uint32_t GpioLines::write(uint32_t latch) {
    latch &= mask_;
    std::array<Step, kMaxLines> steps{};
    std::array<Step, kMaxLines> undo{};
    size_t count = 0;
    for (size_t line = 0; line < lines_->size(); ++line) {
        const uint32_t bit = 1u << line;
        if ((direction_ & bit) == 0 && ((latch ^ latch_) & bit) != 0) {
            steps[count] = {Step::Value, line, (latch & bit) != 0};
            undo[count++] = {Step::Value, line, (latch_ & bit) != 0};
        }
    }
    if (const uint32_t status = applyAll(steps.data(), undo.data(), count); status != 0)
        return status;
    latch_ = latch;
    return 0;
}

uint32_t GpioLines::read(uint32_t &levels) {
    uint32_t result = levels;
    for (size_t line = 0; line < lines_->size(); ++line) {
        const uint32_t bit = 1u << line;
        if ((direction_ & bit) == 0)
            continue;
        bool high = false;
        if (const int error = checked(line, lines_->get(line, high)); error != 0)
            return statusForErrno(error);
        result = high ? result | bit : result & ~bit;
    }
    levels = result;
    return 0;
}

} // namespace olvane::device
