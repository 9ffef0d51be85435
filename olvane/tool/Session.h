// A connection to one device for the length of a command: every path after
// a successful ConnectA ends in Disconnect, whatever the command did.
#pragma once

#include "Olvane.h"

#include <cstdint>
#include <string>

class Session {
public:
    // Connects; on failure handle() is 0 and error() says why.
    explicit Session(const std::string &host);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    uint32_t handle() const { return handle_; }
    uint32_t error() const { return error_; }

private:
    uint32_t handle_ = 0;
    uint32_t error_ = 0;
};

constexpr uint32_t kLineWordSize = OLVANE_LINE_WORD_SIZE;
