// The byte stream a session runs over: a plain TCP socket, or TLS over one.
// Request handling sees only these calls. Results are library error codes
// (protocol/ErrorCodes.h), 0 on success.
#pragma once

#include "Deadline.h"

#include <cstdint>
#include <span>
#include <vector>

namespace olvane::library {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // ConnectionAborted when the peer is gone, Timeout when the deadline passes first.
    virtual uint32_t sendAll(std::span<const uint8_t> bytes, const Deadline &deadline) = 0;
    // Appends at least one byte to buffer; ConnectionAborted when the peer
    // closed or reset, Timeout when the deadline passes first.
    virtual uint32_t receiveSome(std::vector<uint8_t> &buffer, const Deadline &deadline) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
};

} // namespace olvane::library
