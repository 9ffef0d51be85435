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

    // One line for a served request, with the arguments it carried.
    void write(std::string_view serial, const protocol::Request &request, uint32_t status);
    // One line for requests served as one: a single request's line as
    // above; several as op "batch" with each request's op and args under
    // "requests", and "rolled_back" when the device put back what the
    // batch had changed before one of them failed.
    void write(std::string_view serial, std::span<const protocol::Request> requests,
               uint32_t status, bool rolledBack = false);

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_;
};

} // namespace olvane::device
