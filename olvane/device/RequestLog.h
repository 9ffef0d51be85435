// The --log file: one JSON object per line for every request served.
#pragma once

#include "protocol/Operations.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace olvane::device {

// A known operation by its name, an unknown one as 0xNN: for the log and the
// audit lines.
std::string opLabel(uint8_t op);

class RequestLog {
public:
    // Throws std::runtime_error when the file cannot be opened for appending.
    explicit RequestLog(const std::string &path);

    // Who asked, for each line: the face ("port", "modbus", ...), the peer's
    // address and the key's name (empty: a plain session, logged as null).
    struct Who {
        std::string_view face;
        std::string_view peer;
        std::string_view key;
    };

    // One line for requests served as one: a single request's line has its
    // op and args; several are op "batch" with each request's op and args
    // under "requests", and "rolled_back" when the device put back what the
    // batch had changed before one of them failed.
    void write(std::string_view serial, const Who &who, std::span<const protocol::Request> requests,
               uint32_t status, bool rolledBack = false);

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_;
};

} // namespace olvane::device
