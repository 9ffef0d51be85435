// A machine that runs out of descriptors or memory is not a network failure:
// callers get told which resource ran out.
#pragma once

#include "protocol/ErrorCodes.h"

#include <cerrno>
#include <cstdint>

namespace olvane::library {

// 4 for EMFILE/ENFILE, 8 for ENOMEM/ENOBUFS, otherwise the caller's own code.
constexpr uint32_t systemErrorCode(int error, uint32_t otherwise) {
    switch (error) {
    case EMFILE:
    case ENFILE:
        return code::TooManyOpenFiles;
    case ENOMEM:
    case ENOBUFS:
        return code::NotEnoughMemory;
    default:
        return otherwise;
    }
}

} // namespace olvane::library
