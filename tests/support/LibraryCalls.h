// The device library as tests and benchmarks call it: a handle that
// disconnects itself, and the one-word reads and writes. Result codes are olvane::code's.
#pragma once

#include "Olvane.h"
#include "protocol/ErrorCodes.h"
#include "winkernel.h"

#include <cstdint>
#include <set>
#include <string>

namespace olvane::test {

// A connected handle, disconnected at the end of the scope.
class Handle {
public:
    explicit Handle(const std::string &host) : handle_(ConnectA(host.c_str(), 0)) {}
    ~Handle() {
        if (handle_ != 0)
            Disconnect(handle_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    uint32_t get() const { return handle_; }
    operator uint32_t() const { return handle_; }

private:
    uint32_t handle_;
};

uint32_t readAll(uint32_t handle, uint32_t &levels);
uint32_t readDirection(uint32_t handle, uint32_t &direction);

// The one-word writes, with the word size filled in.
uint32_t writeAll(uint32_t handle, uint32_t data);
uint32_t writeMasked(uint32_t handle, uint32_t mask, uint32_t data);
uint32_t writeOutputs(uint32_t handle, uint32_t mask, uint32_t data);
uint32_t configure(uint32_t handle, uint32_t data, uint32_t direction);
uint32_t configureMasked(uint32_t handle, uint32_t mask, uint32_t data, uint32_t direction);
uint32_t pulse(uint32_t handle, uint32_t mask, uint32_t levels, uint32_t ms);
uint32_t waitChange(uint32_t handle, uint32_t &levels, uint32_t timeoutMs);

// The lines of a scan's list.
std::multiset<std::string> linesOf(const std::string &text);

} // namespace olvane::test
