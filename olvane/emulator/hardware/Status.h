// Device status codes for what the kernel answered, so a client can tell a
// line someone else holds from a permission problem or a broken device.
#pragma once

#include <cstdint>

namespace olvane::emulator {

constexpr uint32_t kStatusAccessDenied = 5; // ERROR_ACCESS_DENIED
constexpr uint32_t kStatusGenFailure = 31;  // ERROR_GEN_FAILURE
constexpr uint32_t kStatusDeviceBusy = 170; // ERROR_BUSY

// errno (non-zero) to the status code a device answers with.
uint32_t statusForErrno(int error);

} // namespace olvane::emulator
