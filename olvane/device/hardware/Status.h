// Device status codes for what the kernel answered, so a client can tell a
// line someone else holds from a permission problem or a broken device.
#pragma once

#include "protocol/ErrorCodes.h"

#include <cstdint>

namespace olvane::device {

constexpr uint32_t kStatusAccessDenied = code::AccessDenied;
constexpr uint32_t kStatusGenFailure = code::GenFailure;
constexpr uint32_t kStatusDeviceBusy = code::Busy;

// errno (non-zero) to the status code a device answers with.
uint32_t statusForErrno(int error);

} // namespace olvane::device
