// The device's digital lines mapped onto chip lines: device line i is line i
// of a LineSet. Keeps the direction and latch the chip lines were last given,
// and never leaves a request half applied.
#pragma once

#include "hardware/FailureReport.h"
#include "hardware/LineSet.h"
#include "protocol/Shape.h"

#include <array>
#include <cstdint>
#include <memory>

namespace olvane::device {

class GpioLines {
public:
    // The device has 16 digital lines, so no more chip lines than that map.
    static constexpr size_t kMaxLines = protocol::kLineCount;

    // Expects every line of `lines` requested as an input (the power-up state).
    // Every call on a line that fails goes to `report` too, an undo included.
    explicit GpioLines(std::unique_ptr<LineSet> lines, FailureReport report = {});
    ~GpioLines();
    GpioLines(const GpioLines &) = delete;
    GpioLines &operator=(const GpioLines &) = delete;

    // Each returns 0 or a device status code; on failure the lines are back
    // where they were before the call.
    uint32_t configure(uint32_t latch, uint32_t direction);
    uint32_t write(uint32_t latch);
    uint32_t read(uint32_t &levels);
    // The latch the chip lines were last given.
    uint32_t latch() const { return latch_; }

    // One descriptor for the edges of every input line: readable while an
    // edge waits (an epoll set of the lines' event descriptors); -1 when it
    // could not be made.
    int eventDescriptor() const { return events_; }
    // Takes the edges waiting; true when there were any, so the levels may
    // have changed.
    bool takeEvents();

private:
    struct Step {
        enum Kind { Value, Output, Input } kind;
        size_t line;
        bool value;
    };
    int apply(const Step &step);
    // Passes on what a call on `line` returned, reporting a failure.
    int checked(size_t line, int error) const;
    // Applies the steps in order; when one fails, undoes those done (last
    // first) and returns the failure's status.
    uint32_t applyAll(const Step *steps, const Step *undo, size_t count);
    // The input lines' event descriptors change with their requests: the
    // set is made again after every direction change.
    void watchInputs();

    std::unique_ptr<LineSet> lines_;
    uint32_t mask_;      // the mapped device lines: bits 0 .. size-1
    uint32_t direction_; // 1 = input
    uint32_t latch_ = 0;
    int events_ = -1;
    std::array<int, kMaxLines> watched_;
    FailureReport report_;
};

} // namespace olvane::device
