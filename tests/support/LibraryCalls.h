// The device library as tests and benchmarks call it: its result codes by
// name, a handle that disconnects itself, and the one-word reads.
#pragma once

#include "Olvane.h"
#include "protocol/ErrorCodes.h"
#include "winkernel.h"

#include <cstdint>
#include <set>
#include <string>

namespace olvane::test {

// The codes the library promises, by their Windows names.
constexpr uint32_t kSuccess = code::Success;
constexpr uint32_t kTooManyOpenFiles = code::TooManyOpenFiles;
constexpr uint32_t kInvalidHandle = code::InvalidHandle;
constexpr uint32_t kInvalidData = code::InvalidData;
constexpr uint32_t kInvalidParameter = code::InvalidParameter;
constexpr uint32_t kBusy = code::Busy;
constexpr uint32_t kBadPath = code::NoNetOrBadPath;
constexpr uint32_t kNoNetwork = code::NoNetwork;
constexpr uint32_t kRefused = code::ConnectionRefused;
constexpr uint32_t kAborted = code::ConnectionAborted;
constexpr uint32_t kTimeout = code::Timeout;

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
