// The device library as tests and benchmarks call it: its result codes by
// name, a handle that disconnects itself, and the one-word reads.
#pragma once

#include "Olvane.h"
#include "winkernel.h"

#include <cstdint>
#include <set>
#include <string>

namespace olvane::test {

// The codes the library promises, by their Windows names.
enum Code : uint32_t {
    kSuccess = 0,
    kInvalidHandle = 6,
    kInvalidData = 13,
    kInvalidParameter = 87,
    kBusy = 170,
    kBadPath = 1203,
    kNoNetwork = 1222,
    kRefused = 1225,
    kAborted = 1236,
    kTimeout = 1460,
};

constexpr uint32_t kLineWordSize = 4;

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

// The lines of a scan's list.
std::multiset<std::string> linesOf(const std::string &text);

} // namespace olvane::test
