// The chip lines a device maps, addressed by device line number. The GPIO
// character device is one implementation; tests use one in memory.
#pragma once

#include <cstddef>
#include <string>

namespace olvane::device {

// Each call returns 0 or an errno value.
class LineSet {
public:
    virtual ~LineSet() = default;
    virtual size_t size() const = 0;
    // An input line is watched for edges, both ways.
    virtual int requestInput(size_t line) = 0;
    virtual int requestOutput(size_t line, bool value) = 0;
    virtual int set(size_t line, bool value) = 0;
    virtual int get(size_t line, bool &value) = 0;
    // The descriptor of an input line that turns readable while edges wait
    // on it; -1 for an output line. It may change with the line's direction.
    virtual int eventDescriptor(size_t line) const = 0;
    // Takes every edge waiting on an input line, without blocking.
    virtual int drainEvents(size_t line) = 0;
    // The line as the board knows it, for the audit log.
    virtual std::string describe(size_t line) const {
        return "device line " + std::to_string(line);
    }
};

} // namespace olvane::device
