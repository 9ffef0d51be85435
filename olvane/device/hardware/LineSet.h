// The chip lines a device maps, addressed by device line number. The GPIO
// character device is one implementation; tests use one in memory.
#pragma once

#include <cstddef>

namespace olvane::device {

// Each call returns 0 or an errno value.
class LineSet {
public:
    virtual ~LineSet() = default;
    virtual size_t size() const = 0;
    // Direction changes keep the line ours: no other consumer can take it
    // between the old and the new request.
    virtual int requestInput(size_t line) = 0;
    virtual int requestOutput(size_t line, bool value) = 0;
    virtual int set(size_t line, bool value) = 0;
    virtual int get(size_t line, bool &value) = 0;
};

} // namespace olvane::device
