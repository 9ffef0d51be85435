// Device status codes for what the kernel answered, so a client can tell a
// line someone else holds from a permission problem or a broken device.
#pragma once

#include <cstdint>

namespace olvane::device {

// errno (non-zero) to the status code a device answers with.
uint32_t statusForErrno(int error);

} // namespace olvane::device
